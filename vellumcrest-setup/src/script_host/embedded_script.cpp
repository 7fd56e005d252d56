#include "script_host/embedded_script.h"

// Symbols of the generated assembler file that carries the script.
extern "C" const char vc_install_script_begin[];
extern "C" const char vc_install_script_end[];

namespace vellumcrest {

std::string_view install_script() {
  return {vc_install_script_begin, static_cast<std::size_t>(vc_install_script_end - vc_install_script_begin)};
}

}  // namespace vellumcrest

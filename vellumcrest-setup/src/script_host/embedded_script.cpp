#include "script_host/embedded_script.h"

// Symbols of the generated assembler files that carry the two text files.
extern "C" const char vc_install_script_begin[];
extern "C" const char vc_install_script_end[];
extern "C" const char vc_payload_catalog_begin[];
extern "C" const char vc_payload_catalog_end[];

namespace vellumcrest {

std::string_view install_script_template() {
  return {vc_install_script_begin, static_cast<std::size_t>(vc_install_script_end - vc_install_script_begin)};
}

std::string_view payload_catalog_text() {
  return {vc_payload_catalog_begin, static_cast<std::size_t>(vc_payload_catalog_end - vc_payload_catalog_begin)};
}

}  // namespace vellumcrest

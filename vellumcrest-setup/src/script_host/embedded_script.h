#pragma once

#include <string_view>

namespace vellumcrest {

// The install script template and the payload catalog, built into the executable as text.
std::string_view install_script_template();
std::string_view payload_catalog_text();

}  // namespace vellumcrest

#pragma once

#include <string_view>

namespace vellumcrest {

// The install script, built into the executable as the finished text: the build set the payload
// catalog, the kind table and its own constants into it.
std::string_view install_script();

}  // namespace vellumcrest

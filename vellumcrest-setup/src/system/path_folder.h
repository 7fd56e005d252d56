#pragma once

#include <string>
#include <string_view>

namespace vellumcrest {

// The folder that holds the file at a full path: "C:\dir" for "C:\dir\file", "C:\" for
// "C:\file", "\\server\share" for "\\server\share\file"; a path in the system's own form keeps
// its "\\?\" prefix ("\\?\C:\" for "\\?\C:\file").
std::string folder_of(std::string_view path);

}  // namespace vellumcrest

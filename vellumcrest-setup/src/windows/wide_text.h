#pragma once

#include <string>
#include <string_view>

#include "base/wtf8.h"

namespace vellumcrest {

// Texts handed to Windows are UTF-16; the program's own texts are UTF-8.
inline std::wstring widen(std::string_view utf8) { return os_from_wtf8(utf8); }
inline std::string narrow(std::wstring_view wide) { return os_to_wtf8(std::wstring(wide)); }

}  // namespace vellumcrest

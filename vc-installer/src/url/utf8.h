#pragma once

// Strict UTF-8 between byte strings and code point strings.

#include <optional>
#include <string>
#include <string_view>

namespace vellumcrest::url {

// Well-formed UTF-8 only: no overlong forms, no surrogates, nothing above U+10FFFF.
std::optional<std::u32string> decode_utf8(std::string_view bytes);

// Appends the UTF-8 form of a Unicode scalar value.
void append_utf8(std::string& out, char32_t code_point);
std::string encode_utf8(std::u32string_view code_points);

}  // namespace vellumcrest::url

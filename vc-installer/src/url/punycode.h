#pragma once

// Punycode (RFC 3492) for one label, without the "xn--" prefix.

#include <optional>
#include <string>
#include <string_view>

namespace vellumcrest::url {

// Fails on a character that is not a Punycode digit, on overflow, and on a result that is
// not a Unicode scalar value.
std::optional<std::u32string> punycode_decode(std::u32string_view input);
// Fails only on overflow. The digits are written in lower case.
std::optional<std::u32string> punycode_encode(std::u32string_view input);

}  // namespace vellumcrest::url

#pragma once

// The URL Standard's IPv4 parser: one to four dot-separated numbers, each decimal, octal
// (leading "0") or hexadecimal ("0x"), the last one filling the remaining bytes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vellumcrest::url {

// Whether a domain has to be read as an IPv4 address: its last label (ignoring one trailing
// empty label) is all digits or a valid IPv4 number.
bool ends_in_a_number(std::u32string_view domain);

std::optional<std::uint32_t> parse_ipv4(std::u32string_view input);
std::string serialize_ipv4(std::uint32_t address);

}  // namespace vellumcrest::url

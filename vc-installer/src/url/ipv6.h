#pragma once

// The URL Standard's IPv6 parser (with "::" compression and an embedded IPv4 tail) and its
// serialiser, which writes lower-case hex and compresses the longest run of zero pieces.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vellumcrest::url {

using Ipv6Address = std::array<std::uint16_t, 8>;

// The text between the brackets.
std::optional<Ipv6Address> parse_ipv6(std::u32string_view input);
// Without the brackets.
std::string serialize_ipv6(const Ipv6Address& address);

}  // namespace vellumcrest::url

#pragma once

// The URL Standard's host parser. The result is the host already serialised: a domain in
// ASCII, an IPv4 address in dotted decimal, an IPv6 address in brackets, an opaque host as
// percent-encoded text, or "" for an empty host.

#include <optional>
#include <string>
#include <string_view>

namespace vellumcrest::url {

// is_opaque: the URL's scheme is not special, so the host is kept as (percent-encoded) text.
std::optional<std::string> parse_host(std::u32string_view input, bool is_opaque);

}  // namespace vellumcrest::url

/*
 * Turns the host text of a URL into its serialised form, or nullopt when it is invalid. Brackets
 * select IPv6 before anything else, then non-special schemes take the opaque path; the rest is
 * percent-decoded, converted to an ASCII domain and only then tested for being an IPv4 address.
 * That order lets "%30x7f.1" end up as 127.0.0.1.
 */
#include "host.h"

#include "code_points.h"
#include "idna.h"
#include "ipv4.h"
#include "ipv6.h"
#include "percent_encoding.h"
#include "utf8.h"

namespace vellumcrest::url {
namespace {

std::optional<std::string> parse_opaque_host(std::u32string_view input) {
  std::string out;
  // An empty input skips the loop and gives "", whereas an empty host that is not opaque fails in
  // domain_to_ascii.
  for (char32_t c : input) {
    if (is_forbidden_host_code_point(c)) return std::nullopt;
    append_percent_encoded(out, c, EncodeSet::C0Control);
  }
  return out;
}

}  // namespace

std::optional<std::string> parse_host(std::u32string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == U'[') {
    if (input.back() != U']' || input.size() < 2) return std::nullopt;
    const std::optional<Ipv6Address> address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    std::string serialized = "[";
    serialized += serialize_ipv6(*address);
    serialized += ']';
    return serialized;
  }
  if (is_opaque) return parse_opaque_host(input);

  // Percent-decoded bytes that are not UTF-8 would decode to U+FFFD, which no domain may hold.
  const std::optional<std::u32string> domain = decode_utf8(percent_decode(encode_utf8(input)));
  if (!domain) return std::nullopt;
  const std::optional<std::u32string> ascii_domain = domain_to_ascii(*domain);
  if (!ascii_domain) return std::nullopt;
  if (ends_in_a_number(*ascii_domain)) {
    const std::optional<std::uint32_t> address = parse_ipv4(*ascii_domain);
    if (!address) return std::nullopt;
    return serialize_ipv4(*address);
  }
  return encode_utf8(*ascii_domain);
}

}  // namespace vellumcrest::url

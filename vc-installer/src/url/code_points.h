/*
 * Classifies single code points with constexpr predicates and converts hex digits and letter case;
 * the host, domain and IP address parsers build on them.
 */
#pragma once

// The URL Standard's code point classes.

namespace vellumcrest::url {

constexpr bool is_c0_control(char32_t c) { return c <= 0x1F; }
constexpr bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
constexpr bool is_ascii_alpha(char32_t c) {
  return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
}
constexpr bool is_ascii_alphanumeric(char32_t c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
constexpr bool is_ascii_hex_digit(char32_t c) {
  return is_ascii_digit(c) || (c >= U'a' && c <= U'f') || (c >= U'A' && c <= U'F');
}
// Requires a hex digit, since nothing is checked here. Setting bit 0x20 folds upper case to lower,
// so U'F' becomes U'f' and yields 5 + 10 = 15.
constexpr unsigned hex_value(char32_t c) {
  if (is_ascii_digit(c)) return c - U'0';
  return (c | 0x20) - U'a' + 10;
}
constexpr char32_t ascii_lower(char32_t c) { return (c >= U'A' && c <= U'Z') ? c + 0x20 : c; }

constexpr bool is_forbidden_host_code_point(char32_t c) {
  switch (c) {
    case 0x00: case 0x09: case 0x0A: case 0x0D: case U' ': case U'#': case U'/': case U':':
    case U'<': case U'>': case U'?': case U'@': case U'[': case U'\\': case U']': case U'^':
    case U'|':
      return true;
    default:
      return false;
  }
}

// A '%' can still turn up after percent-decoding, for example from "%25", and is refused here
// although an opaque host may hold it.
constexpr bool is_forbidden_domain_code_point(char32_t c) {
  return is_forbidden_host_code_point(c) || is_c0_control(c) || c == U'%' || c == 0x7F;
}

}  // namespace vellumcrest::url

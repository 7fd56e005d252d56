/*
 * Recognises, parses and prints IPv4 addresses in the loose notation of URLs. The host parser
 * calls ends_in_a_number first; once that returns true, a failure of parse_ipv4 makes the host
 * invalid rather than a domain name. Both functions split on dots and drop one empty last part, so
 * a trailing dot is accepted.
 */
#include "ipv4.h"

#include <vector>

#include "code_points.h"

namespace vellumcrest::url {
namespace {

// Anything above this cannot be part of a valid address; larger values are clamped to it.
constexpr std::uint64_t kTooLarge = std::uint64_t{1} << 33;

std::vector<std::u32string_view> split_on_dots(std::u32string_view input) {
  std::vector<std::u32string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = input.find(U'.', start);
    if (dot == std::u32string_view::npos) {
      parts.push_back(input.substr(start));
      return parts;
    }
    parts.push_back(input.substr(start, dot - start));
    start = dot + 1;
  }
}

bool is_radix_digit(char32_t c, unsigned radix) {
  if (radix == 16) return is_ascii_hex_digit(c);
  if (radix == 8) return c >= U'0' && c <= U'7';
  return is_ascii_digit(c);
}

std::optional<std::uint64_t> parse_ipv4_number(std::u32string_view input) {
  if (input.empty()) return std::nullopt;
  unsigned radix = 10;
  if (input.size() >= 2 && input[0] == U'0' && (input[1] == U'x' || input[1] == U'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == U'0') {
    input.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char32_t c : input) {
    if (!is_radix_digit(c, radix)) return std::nullopt;
    value = value * radix + hex_value(c);
    // Clamping after each digit keeps value * radix + digit far below 64 bits however long the
    // input is, and the clamped value still fails the later range checks.
    if (value > kTooLarge) value = kTooLarge;
  }
  return value;  // an empty remainder ("0x", "0") is zero
}

}  // namespace

bool ends_in_a_number(std::u32string_view domain) {
  std::vector<std::u32string_view> parts = split_on_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::u32string_view last = parts.back();
  bool all_digits = !last.empty();
  for (char32_t c : last) all_digits = all_digits && is_ascii_digit(c);
  // Digits alone are enough, even if they do not parse: "09" is no octal number, yet it sends the
  // domain to parse_ipv4, which then rejects it.
  return all_digits || parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::u32string_view input) {
  std::vector<std::u32string_view> parts = split_on_dots(input);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (std::u32string_view part : parts) {
    const std::optional<std::uint64_t> number = parse_ipv4_number(part);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // The last number fills the bytes the others leave: with two numbers the limit is 1 << 24, so
  // "127.1" becomes 1 + (127 << 24), which is 127.0.0.1. With one number the limit is 1 << 32,
  // hence the 64-bit type.
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    address += numbers[i] << (8 * (3 - i));
  }
  return static_cast<std::uint32_t>(address);
}

std::string serialize_ipv4(std::uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift > 0) out.push_back('.');
  }
  return out;
}

}  // namespace vellumcrest::url

/*
 * Converts a label between code points and Punycode, which holds the ASCII characters first and
 * then one variable-length base-36 number for each other character. Each number says how far to
 * advance a counter that combines code point and insertion position. Decoder and encoder share
 * threshold and adapt and must update the bias alike after each number, or they would disagree on
 * where the next one ends.
 */
#include "punycode.h"

#include <algorithm>
#include <cstdint>

namespace vellumcrest::url {
namespace {

constexpr std::uint32_t kBase = 36;
constexpr std::uint32_t kTMin = 1;
constexpr std::uint32_t kTMax = 26;
constexpr std::uint32_t kSkew = 38;
constexpr std::uint32_t kDamp = 700;
constexpr std::uint32_t kInitialBias = 72;
constexpr std::uint32_t kInitialN = 0x80;
constexpr std::uint32_t kMaxInt = 0x7FFFFFFF;
constexpr char32_t kDelimiter = U'-';

// Turns the size of the last delta into the bias for the next number. A first delta of 745 with 6
// points becomes 745 / 700 = 1, stays below the loop's limit of 455, and gives 36 * 1 / 39 = 0.
std::uint32_t adapt(std::uint32_t delta, std::uint32_t points, bool first_time) {
  delta = first_time ? delta / kDamp : delta / 2;
  delta += delta / points;
  std::uint32_t k = 0;
  while (delta > ((kBase - kTMin) * kTMax) / 2) {
    delta /= kBase - kTMin;
    k += kBase;
  }
  return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
}

// A digit below the threshold ends its number. With the initial bias of 72, k = 36, 72 and 108
// give 1, 1 and 26.
std::uint32_t threshold(std::uint32_t k, std::uint32_t bias) {
  if (k <= bias) return kTMin;
  if (k >= bias + kTMax) return kTMax;
  return k - bias;
}

std::uint32_t digit_value(char32_t c) {
  if (c >= U'0' && c <= U'9') return c - U'0' + 26;
  if (c >= U'A' && c <= U'Z') return c - U'A';
  if (c >= U'a' && c <= U'z') return c - U'a';
  // Not a digit; the decoder rejects kBase.
  return kBase;
}

char32_t digit_char(std::uint32_t digit) {
  return digit < 26 ? U'a' + digit : U'0' + (digit - 26);
}

bool is_scalar_value(std::uint32_t value) {
  return value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF);
}

}  // namespace

std::optional<std::u32string> punycode_decode(std::u32string_view input) {
  const std::size_t delimiter = input.rfind(kDelimiter);
  const std::size_t basic_length = delimiter == std::u32string_view::npos ? 0 : delimiter;
  std::u32string output(input.substr(0, basic_length));
  if (std::ranges::any_of(output, [](char32_t c) { return c >= 0x80; })) return std::nullopt;

  std::uint32_t n = kInitialN;
  std::uint32_t i = 0;
  std::uint32_t bias = kInitialBias;
  // A delimiter at index 0 is not skipped, so it is read as a digit and the input fails.
  std::size_t in = basic_length > 0 ? basic_length + 1 : 0;
  while (in < input.size()) {
    const std::uint32_t old_i = i;
    std::uint32_t weight = 1;
    for (std::uint32_t k = kBase;; k += kBase) {
      if (in >= input.size()) return std::nullopt;
      const std::uint32_t digit = digit_value(input[in++]);
      if (digit >= kBase) return std::nullopt;
      if (digit > (kMaxInt - i) / weight) return std::nullopt;
      i += digit * weight;
      const std::uint32_t t = threshold(k, bias);
      if (digit < t) break;
      if (weight > kMaxInt / (kBase - t)) return std::nullopt;
      weight *= kBase - t;
    }
    const auto length = static_cast<std::uint32_t>(output.size() + 1);
    // i is at least 1 after an insertion, so old_i is 0 only for the first number.
    bias = adapt(i - old_i, length, old_i == 0);
    if (i / length > kMaxInt - n) return std::nullopt;
    // For "bcher-kva", i is 10 + 21 * 35 = 745 and length is 6: n becomes 128 + 124 = 252, and
    // U+00FC goes in at 745 % 6 = 1, after the "b".
    n += i / length;
    i %= length;
    if (!is_scalar_value(n)) return std::nullopt;
    output.insert(output.begin() + i, static_cast<char32_t>(n));
    ++i;
  }
  return output;
}

std::optional<std::u32string> punycode_encode(std::u32string_view input) {
  std::u32string output;
  for (char32_t c : input) {
    if (c < 0x80) output.push_back(c);
  }
  const auto basic_count = static_cast<std::uint32_t>(output.size());
  std::uint32_t handled = basic_count;
  // Input that is all ASCII keeps this delimiter at its end: "abc" gives "abc-".
  if (basic_count > 0) output.push_back(kDelimiter);

  std::uint32_t n = kInitialN;
  std::uint32_t delta = 0;
  std::uint32_t bias = kInitialBias;
  while (handled < input.size()) {
    std::uint32_t next = kMaxInt;
    for (char32_t c : input) {
      if (c >= n && c < next) next = c;
    }
    if (next - n > (kMaxInt - delta) / (handled + 1)) return std::nullopt;
    delta += (next - n) * (handled + 1);
    n = next;
    for (char32_t c : input) {
      // kMaxInt is half the type's range, so the overflow shows before delta can wrap.
      if (c < n && ++delta > kMaxInt) return std::nullopt;
      if (c != n) continue;
      std::uint32_t q = delta;
      for (std::uint32_t k = kBase;; k += kBase) {
        const std::uint32_t t = threshold(k, bias);
        if (q < t) break;
        output.push_back(digit_char(t + (q - t) % (kBase - t)));
        q = (q - t) / (kBase - t);
      }
      output.push_back(digit_char(q));
      bias = adapt(delta, handled + 1, handled == basic_count);
      delta = 0;
      ++handled;
    }
    ++delta;
    ++n;
  }
  return output;
}

}  // namespace vellumcrest::url

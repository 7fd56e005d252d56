/*
 * Converts between IPv6 text and eight 16-bit pieces. parse_ipv6 walks the input through a Cursor,
 * filling pieces from the left and remembering where "::" stood; once the input ends, the pieces
 * after that point are moved to the right end. A dotted tail is handed to parse_ipv4_tail, which
 * shares the cursor and piece index and must be the last thing in the input. serialize_ipv6 works
 * on the pieces alone.
 */
#include "ipv6.h"

#include <utility>

#include "code_points.h"

namespace vellumcrest::url {
namespace {

// Lies above the largest code point, 0x10FFFF, so it cannot be mistaken for a real character, and
// callers can look past the end without a length check.
constexpr char32_t kEnd = 0xFFFFFFFF;

class Cursor {
 public:
  explicit Cursor(std::u32string_view input) : input_(input) {}
  char32_t current() const { return at(pointer_); }
  char32_t next() const { return at(pointer_ + 1); }
  void advance(std::size_t count = 1) { pointer_ += count; }
  void back(std::size_t count) { pointer_ -= count; }

 private:
  char32_t at(std::size_t index) const { return index < input_.size() ? input_[index] : kEnd; }
  std::u32string_view input_;
  std::size_t pointer_ = 0;
};

// Reads the dotted IPv4 tail into two pieces starting at piece_index.
bool parse_ipv4_tail(Cursor& cursor, Ipv6Address& address, std::size_t& piece_index) {
  int numbers_seen = 0;
  while (cursor.current() != kEnd) {
    if (numbers_seen > 0) {
      if (cursor.current() != U'.' || numbers_seen >= 4) return false;
      cursor.advance();
    }
    if (!is_ascii_digit(cursor.current())) return false;
    std::optional<unsigned> piece;
    while (is_ascii_digit(cursor.current())) {
      const unsigned number = cursor.current() - U'0';
      if (!piece) {
        piece = number;
      } else if (*piece == 0) {
        // A further digit after a leading zero is refused, so "01" fails while "0" passes.
        return false;
      } else {
        piece = *piece * 10 + number;
      }
      if (*piece > 255) return false;
      cursor.advance();
    }
    // Two numbers share one piece: 192 and 168 give 192 * 0x100 + 168 = 0xC0A8.
    address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + *piece);
    ++numbers_seen;
    if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
  }
  return numbers_seen == 4;
}

}  // namespace

std::optional<Ipv6Address> parse_ipv6(std::u32string_view input) {
  Ipv6Address address{};
  std::size_t piece_index = 0;
  std::optional<std::size_t> compress;
  Cursor cursor(input);
  if (cursor.current() == U':') {
    if (cursor.next() != U':') return std::nullopt;
    cursor.advance(2);
    ++piece_index;
    compress = piece_index;
  }
  while (cursor.current() != kEnd) {
    if (piece_index == 8) return std::nullopt;
    if (cursor.current() == U':') {
      if (compress) return std::nullopt;
      cursor.advance();
      ++piece_index;
      compress = piece_index;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && is_ascii_hex_digit(cursor.current())) {
      value = value * 0x10 + hex_value(cursor.current());
      cursor.advance();
      ++length;
    }
    if (cursor.current() == U'.') {
      if (length == 0) return std::nullopt;
      // The digits just read as hex belong to the first decimal number, so they are read again.
      // The tail fills two pieces, hence the limit of 6 on the index.
      cursor.back(length);
      if (piece_index > 6) return std::nullopt;
      if (!parse_ipv4_tail(cursor, address, piece_index)) return std::nullopt;
      break;
    }
    if (cursor.current() == U':') {
      cursor.advance();
      // A single colon must be followed by something, so "1:" fails; in "1::" the second colon is
      // still there for the next round.
      if (cursor.current() == kEnd) return std::nullopt;
    } else if (cursor.current() != kEnd) {
      return std::nullopt;
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  if (compress) {
    // For "1::2" the array starts 1, 0, 2 with compress at 2 and piece_index at 3, so one swap
    // exchanges pieces 2 and 7.
    std::size_t swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const Ipv6Address& address) {
  // The first longest run of at least two zero pieces is written as "::".
  std::optional<std::size_t> compress;
  std::size_t best_length = 1;
  for (std::size_t start = 0; start < 8;) {
    std::size_t end = start;
    while (end < 8 && address[end] == 0) ++end;
    if (end - start > best_length) {
      best_length = end - start;
      compress = start;
    }
    start = end == start ? start + 1 : end;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  bool ignore_zero = false;
  for (std::size_t index = 0; index < 8; ++index) {
    if (ignore_zero && address[index] == 0) continue;
    ignore_zero = false;
    if (compress == index) {
      // The piece before has already written its own colon, so one more makes "::"; only at index
      // 0 are both needed.
      out += index == 0 ? "::" : ":";
      ignore_zero = true;
      continue;
    }
    bool leading = true;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (address[index] >> shift) & 0xF;
      // Leading zeros are dropped, but the digit at shift 0 is kept, so a zero piece prints as
      // "0".
      if (leading && digit == 0 && shift > 0) continue;
      leading = false;
      out.push_back(kHex[digit]);
    }
    if (index != 7) out.push_back(':');
  }
  return out;
}

}  // namespace vellumcrest::url

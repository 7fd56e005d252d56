#include "unicode_tables.h"

#include <algorithm>
#include <iterator>

namespace vellumcrest::url::unicode {
namespace {

// The IDNA rows cover every code point, so each ends where the next begins. Six bytes a row
// keep the largest table of the bootstrapper small: a code point's top five bits share a byte
// with the status.
class IdnaRange {
 public:
  constexpr IdnaRange(char32_t first, std::uint16_t mapping_offset, std::uint8_t mapping_length, IdnaStatus status)
      : first_low_(static_cast<std::uint16_t>(first & 0xFFFF)),
        mapping_offset_(mapping_offset),
        first_high_and_status_(static_cast<std::uint8_t>((first >> 16) << 3 | static_cast<std::uint8_t>(status))),
        mapping_length_(mapping_length) {}
  constexpr char32_t first() const { return char32_t{first_high_and_status_} >> 3 << 16 | first_low_; }
  constexpr IdnaStatus status() const { return static_cast<IdnaStatus>(first_high_and_status_ & 7); }
  constexpr std::uint16_t mapping_offset() const { return mapping_offset_; }
  constexpr std::uint8_t mapping_length() const { return mapping_length_; }

 private:
  std::uint16_t first_low_;
  std::uint16_t mapping_offset_;
  std::uint8_t first_high_and_status_;
  std::uint8_t mapping_length_;
};
static_assert(sizeof(IdnaRange) == 6);
static_assert(static_cast<std::uint8_t>(IdnaStatus::Disallowed) < 8);
static_assert(IdnaRange(0x10FFFF, 0xFFFF, 0xFF, IdnaStatus::Disallowed).first() == 0x10FFFF);
static_assert(IdnaRange(0x1E900, 7, 1, IdnaStatus::Mapped).status() == IdnaStatus::Mapped);

// Eight bytes a row: the value (at most eight bits) sits above the first code point's 21.
template <typename Value>
class PropertyRange {
 public:
  constexpr PropertyRange(char32_t first, char32_t last, Value value)
      : first_and_value_(first | static_cast<std::uint32_t>(value) << 21), last_(last) {}
  constexpr char32_t first() const { return first_and_value_ & 0x1FFFFF; }
  constexpr char32_t last() const { return last_; }
  constexpr Value value() const { return static_cast<Value>(first_and_value_ >> 21); }

 private:
  std::uint32_t first_and_value_;
  char32_t last_;
};
static_assert(sizeof(PropertyRange<std::uint8_t>) == 8);
static_assert(PropertyRange<std::uint8_t>(0x10FFFF, 0x10FFFF, 0xFF).first() == 0x10FFFF);
static_assert(PropertyRange<std::uint8_t>(0x10FFFF, 0x10FFFF, 0xFF).value() == 0xFF);

// Six bytes a row, as the IDNA rows: the code point's top bits get a byte of their own.
class Decomposition {
 public:
  constexpr Decomposition(char32_t code_point, std::uint16_t offset, std::uint8_t length)
      : code_point_low_(static_cast<std::uint16_t>(code_point & 0xFFFF)),
        offset_(offset),
        code_point_high_(static_cast<std::uint8_t>(code_point >> 16)),
        length_(length) {}
  constexpr char32_t code_point() const { return char32_t{code_point_high_} << 16 | code_point_low_; }
  constexpr std::uint16_t offset() const { return offset_; }
  constexpr std::uint8_t length() const { return length_; }

 private:
  std::uint16_t code_point_low_;
  std::uint16_t offset_;
  std::uint8_t code_point_high_;
  std::uint8_t length_;
};
static_assert(sizeof(Decomposition) == 6);
static_assert(Decomposition(0x2FA1D, 0xFFFF, 0xFF).code_point() == 0x2FA1D);

// Eight bytes a row: three 21-bit code points. The pair's two sit above the composite, so that
// rows sorted by pair are sorted by key().
class CompositionPair {
 public:
  static constexpr std::uint64_t key(char32_t first, char32_t second) {
    return std::uint64_t{first} << 21 | second;
  }
  constexpr CompositionPair(char32_t first, char32_t second, char32_t composite)
      : bits_(key(first, second) << 21 | composite) {}
  constexpr std::uint64_t key() const { return bits_ >> 21; }
  constexpr char32_t composite() const { return static_cast<char32_t>(bits_ & 0x1FFFFF); }

 private:
  std::uint64_t bits_;
};
static_assert(sizeof(CompositionPair) == 8);
static_assert(CompositionPair(0x10FFFF, 0x10FFFE, 0x10FFFD).key() == CompositionPair::key(0x10FFFF, 0x10FFFE));
static_assert(CompositionPair(0x10FFFF, 0x10FFFE, 0x10FFFD).composite() == 0x10FFFD);

#include "unicode_data.inc"

constexpr char32_t kLastCodePoint = 0x10FFFF;

// The range that holds the code point, or nullptr. Ranges are sorted and do not overlap.
template <typename Range, std::size_t N>
const Range* find_range(const Range (&ranges)[N], char32_t code_point) {
  const auto found = std::upper_bound(
      std::begin(ranges), std::end(ranges), code_point,
      [](char32_t value, const Range& range) { return value < range.first(); });
  if (found == std::begin(ranges)) return nullptr;
  const Range& candidate = *(found - 1);
  return code_point <= candidate.last() ? &candidate : nullptr;
}

template <typename Value, std::size_t N>
Value property(const PropertyRange<Value> (&ranges)[N], char32_t code_point, Value fallback) {
  const PropertyRange<Value>* range = find_range(ranges, code_point);
  return range ? range->value() : fallback;
}

}  // namespace

std::string_view unicode_version() { return kUnicodeVersion; }

IdnaEntry idna_entry(char32_t code_point) {
  if (code_point > kLastCodePoint) return {IdnaStatus::Disallowed, {}};
  const auto after = std::upper_bound(
      std::begin(kIdnaRanges), std::end(kIdnaRanges), code_point,
      [](char32_t value, const IdnaRange& range) { return value < range.first(); });
  const IdnaRange& range = *(after - 1);  // the first row starts at U+0000
  return {range.status(), std::u32string_view(kIdnaMappingData + range.mapping_offset(), range.mapping_length())};
}

BidiClass bidi_class(char32_t code_point) {
  return property(kBidiClassRanges, code_point, BidiClass::L);
}

JoiningType joining_type(char32_t code_point) {
  return property(kJoiningTypeRanges, code_point, JoiningType::U);
}

std::uint8_t combining_class(char32_t code_point) {
  return property(kCombiningClassRanges, code_point, std::uint8_t{0});
}

bool is_mark(char32_t code_point) { return property(kMarkRanges, code_point, false); }

std::u32string_view canonical_decomposition(char32_t code_point) {
  const auto found = std::lower_bound(
      std::begin(kDecompositions), std::end(kDecompositions), code_point,
      [](const Decomposition& entry, char32_t value) { return entry.code_point() < value; });
  if (found == std::end(kDecompositions) || found->code_point() != code_point) return {};
  return {kDecompositionData + found->offset(), found->length()};
}

char32_t primary_composite(char32_t first, char32_t second) {
  // Beyond the last code point a key would run into its neighbour's bits.
  if (first > kLastCodePoint || second > kLastCodePoint) return 0;
  const std::uint64_t key = CompositionPair::key(first, second);
  const auto found = std::lower_bound(
      std::begin(kCompositionPairs), std::end(kCompositionPairs), key,
      [](const CompositionPair& pair, std::uint64_t value) { return pair.key() < value; });
  if (found == std::end(kCompositionPairs) || found->key() != key) return 0;
  return found->composite();
}

}  // namespace vellumcrest::url::unicode

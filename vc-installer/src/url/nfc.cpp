/*
 * Brings text into NFC in three passes over one buffer: decompose each character, sort the
 * combining marks, then compose again. The order matters, because composition relies on marks
 * being sorted by class to tell whether one is blocked from its starter. Hangul is computed from
 * the constants below; other characters go through the Unicode tables.
 */
#include "nfc.h"

#include "unicode_tables.h"

namespace vellumcrest::url {
namespace {

// The Hangul syllable formula (The Unicode Standard, section 3.12).
constexpr char32_t kSBase = 0xAC00;
constexpr char32_t kLBase = 0x1100;
constexpr char32_t kVBase = 0x1161;
// One below the first trailing consonant, so that offset 0 can stand for a syllable without one;
// kTCount includes that case.
constexpr char32_t kTBase = 0x11A7;
constexpr char32_t kLCount = 19;
constexpr char32_t kVCount = 21;
constexpr char32_t kTCount = 28;
constexpr char32_t kNCount = kVCount * kTCount;
constexpr char32_t kSCount = kLCount * kNCount;

void append_decomposed(std::u32string& out, char32_t code_point) {
  if (code_point >= kSBase && code_point < kSBase + kSCount) {
    const char32_t index = code_point - kSBase;
    // 0xAC01 has index 1 and yields 0x1100, 0x1161 and 0x11A8; 0xAC00 yields the first two only.
    out.push_back(kLBase + index / kNCount);
    out.push_back(kVBase + (index % kNCount) / kTCount);
    if (index % kTCount != 0) out.push_back(kTBase + index % kTCount);
    return;
  }
  const std::u32string_view decomposition = unicode::canonical_decomposition(code_point);
  if (decomposition.empty()) {
    out.push_back(code_point);
  } else {
    // Appended without being decomposed again, so the table has to supply full decompositions.
    out.append(decomposition);
  }
}

// Stable sort of each run of non-starters by combining class.
void order_canonically(std::u32string& text) {
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char32_t code_point = text[i];
    const std::uint8_t combining = unicode::combining_class(code_point);
    if (combining == 0) continue;
    std::size_t j = i;
    // Starters have class 0, which never exceeds combining, so no mark moves across one; the
    // strict comparison keeps marks of equal class in their order.
    while (j > 0 && unicode::combining_class(text[j - 1]) > combining) {
      text[j] = text[j - 1];
      --j;
    }
    text[j] = code_point;
  }
}

char32_t compose(char32_t first, char32_t second) {
  if (first >= kLBase && first < kLBase + kLCount && second >= kVBase && second < kVBase + kVCount) {
    return kSBase + ((first - kLBase) * kVCount + (second - kVBase)) * kTCount;
  }
  // A remainder of 0 means the syllable has no trailing consonant yet and can still take one.
  if (first >= kSBase && first < kSBase + kSCount && (first - kSBase) % kTCount == 0 &&
      second > kTBase && second < kTBase + kTCount) {
    return first + (second - kTBase);
  }
  return unicode::primary_composite(first, second);
}

void compose_canonically(std::u32string& text) {
  if (text.empty()) return;
  std::size_t starter_position = 0;
  char32_t starter = text[0];
  // A leading non-starter takes part in no composition.
  int last_class = unicode::combining_class(starter) == 0 ? 0 : 256;
  std::size_t write = 1;
  for (std::size_t read = 1; read < text.size(); ++read) {
    const char32_t code_point = text[read];
    const int combining = unicode::combining_class(code_point);
    const char32_t composite = compose(starter, code_point);
    // Composes unless a character in between blocks it.
    if (composite != 0 && (last_class == 0 || last_class < combining)) {
      // The absorbed character is not written, so read runs ahead of write, and last_class stays
      // as it was because that character no longer blocks anything.
      text[starter_position] = composite;
      starter = composite;
      continue;
    }
    if (combining == 0) {
      starter_position = write;
      starter = code_point;
    }
    last_class = combining;
    text[write++] = code_point;
  }
  text.resize(write);
}

}  // namespace

std::u32string to_nfc(std::u32string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (char32_t code_point : text) append_decomposed(out, code_point);
  order_canonically(out);
  compose_canonically(out);
  return out;
}

}  // namespace vellumcrest::url

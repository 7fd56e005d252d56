#pragma once

// Lookups in the Unicode tables that the build generates from the Unicode Character Database
// and the IDNA mapping table (see vc-installer/tools/unicode-tables).

#include <cstdint>
#include <string_view>

namespace vellumcrest::url::unicode {

// IDNA statuses as seen with UseSTD3ASCIIRules=false.
enum class IdnaStatus : std::uint8_t { Valid, Ignored, Mapped, Deviation, Disallowed };

struct IdnaEntry {
  IdnaStatus status;
  std::u32string_view mapping;  // what a Mapped code point becomes
};

enum class BidiClass : std::uint8_t {
  L, R, AL, EN, ES, ET, AN, CS, NSM, BN, B, S, WS, ON, LRE, LRO, RLE, RLO, PDF, LRI, RLI, FSI, PDI,
};

enum class JoiningType : std::uint8_t { U, L, R, D, T, C };

std::string_view unicode_version();

IdnaEntry idna_entry(char32_t code_point);
// Unassigned code points read as L and U here; IDNA disallows them before these matter.
BidiClass bidi_class(char32_t code_point);
JoiningType joining_type(char32_t code_point);
std::uint8_t combining_class(char32_t code_point);
// General_Category Mark: Mn, Mc or Me.
bool is_mark(char32_t code_point);

// The full canonical decomposition, empty when the code point does not decompose. Hangul
// syllables are left to the caller's formula.
std::u32string_view canonical_decomposition(char32_t code_point);
// The primary composite of a starter and the following code point, or 0 when there is none.
// Hangul syllables are left to the caller's formula.
char32_t primary_composite(char32_t first, char32_t second);

}  // namespace vellumcrest::url::unicode

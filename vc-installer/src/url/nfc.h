#pragma once

// Unicode Normalization Form C: canonical decomposition, canonical ordering and canonical
// composition, with the Hangul syllables done by formula.

#include <string>
#include <string_view>

namespace vellumcrest::url {

std::u32string to_nfc(std::u32string_view text);

}  // namespace vellumcrest::url

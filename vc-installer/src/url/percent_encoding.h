#pragma once

// Percent-encoding and -decoding with the URL Standard's encode sets.

#include <string>
#include <string_view>

namespace vellumcrest::url {

enum class EncodeSet {
  C0Control,  // C0 controls and everything above U+007E
  Userinfo,   // the C0 control set plus the characters that delimit URL parts
};

bool in_encode_set(char32_t code_point, EncodeSet set);

// Appends the code point, UTF-8 percent-encoded when it is in the set.
void append_percent_encoded(std::string& out, char32_t code_point, EncodeSet set);

// Replaces every "%" followed by two hex digits with that byte; other bytes stay as they are.
std::string percent_decode(std::string_view bytes);

}  // namespace vellumcrest::url

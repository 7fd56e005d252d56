/*
 * Encodes code points as percent escapes and turns escapes back into bytes. in_encode_set decides
 * for one code point at a time, and a chosen one goes through append_utf8 so that each of its
 * bytes gets an escape: U+00E9 becomes "%C3%A9". Neither set holds "%", so escapes already in the
 * text are kept, not doubled.
 */
#include "percent_encoding.h"

#include "code_points.h"
#include "utf8.h"

namespace vellumcrest::url {
namespace {

bool in_userinfo_only(char32_t c) {
  // The query, path and userinfo additions to the C0 control set.
  switch (c) {
    case U' ': case U'"': case U'#': case U'<': case U'>':  // query
    case U'?': case U'`': case U'{': case U'}':             // path
    case U'/': case U':': case U';': case U'=': case U'@':  // userinfo
    case U'[': case U'\\': case U']': case U'^': case U'|':
      return true;
    default:
      return false;
  }
}

}  // namespace

bool in_encode_set(char32_t code_point, EncodeSet set) {
  if (is_c0_control(code_point) || code_point > 0x7E) return true;
  return set == EncodeSet::Userinfo && in_userinfo_only(code_point);
}

void append_percent_encoded(std::string& out, char32_t code_point, EncodeSet set) {
  if (!in_encode_set(code_point, set)) {
    out.push_back(static_cast<char>(code_point));
    return;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string bytes;
  append_utf8(bytes, code_point);
  for (char byte : bytes) {
    // Unsigned, since a negative char would index outside kHex.
    const auto value = static_cast<unsigned char>(byte);
    out.push_back('%');
    out.push_back(kHex[value >> 4]);
    out.push_back(kHex[value & 0x0F]);
  }
}

std::string percent_decode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // The length test keeps both digit reads in bounds, so a trailing "%4" is copied unchanged.
    if (bytes[i] == '%' && i + 2 < bytes.size() &&
        is_ascii_hex_digit(static_cast<unsigned char>(bytes[i + 1])) &&
        is_ascii_hex_digit(static_cast<unsigned char>(bytes[i + 2]))) {
      out.push_back(static_cast<char>(hex_value(static_cast<unsigned char>(bytes[i + 1])) * 16 +
                                      hex_value(static_cast<unsigned char>(bytes[i + 2]))));
      // Skips the digits, so the result is not decoded again: "%2541" gives "%41".
      i += 2;
    } else {
      out.push_back(bytes[i]);
    }
  }
  return out;
}

}  // namespace vellumcrest::url

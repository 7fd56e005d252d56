/*
 * Converts between UTF-16 and 8-bit text one code point at a time, with one encoder and one
 * decoder behind the conversions. The decoder's surrogate flag separates the lenient WTF-8
 * direction from the strict UTF-8 functions. Malformed bytes do not stop a conversion: each
 * becomes U+FFFD and decoding resumes at the next byte, whereas validation returns false.
 */
#include "base/wtf8.h"

#include <cstdint>

namespace vellumcrest {
namespace {

// Surrogates are not filtered here, which is what makes the output WTF-8: a lone 0xD800 becomes ED
// A0 80.
void append_code_point(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool is_high_surrogate(std::uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(std::uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Decodes one generalised UTF-8 sequence at `pos`; surrogates are accepted when
// `allow_surrogates`. Returns false for anything malformed.
bool decode_one(std::string_view text, std::size_t& pos, std::uint32_t& cp, bool allow_surrogates) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(pos);
  std::size_t length;
  std::uint32_t min;
  if (lead < 0x80) {
    cp = lead;
    ++pos;
    return true;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, cp = lead & 0x1Fu, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, cp = lead & 0x0Fu, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, cp = lead & 0x07u, min = 0x10000;
  } else {
    return false;
  }
  // Callers guarantee pos < text.size(), so the subtraction cannot wrap.
  if (text.size() - pos < length) return false;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(pos + i) & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (byte(pos + i) & 0x3Fu);
  }
  // min is the smallest code point that needs this length, so overlong forms fail: C0 80 decodes
  // to 0, below 0x80.
  if (cp < min || cp > 0x10FFFF) return false;
  if (!allow_surrogates && cp >= 0xD800 && cp <= 0xDFFF) return false;
  // pos moves only on success; after a failure callers still find it at the lead byte, while cp
  // may hold a partial value.
  pos += length;
  return true;
}

}  // namespace

std::string wtf8_from_utf16(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::uint32_t unit = text[i];
    if (is_high_surrogate(unit) && i + 1 < text.size() && is_low_surrogate(text[i + 1])) {
      // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      unit = 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
      ++i;
    }
    append_code_point(out, unit);
  }
  return out;
}

std::u16string utf16_from_wtf8(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::uint32_t cp;
    if (!decode_one(text, pos, cp, /*allow_surrogates=*/true)) {
      out += u'\uFFFD';
      // The failed decode left pos in place, so without this step the loop would not end. A
      // truncated E2 82 yields two U+FFFD.
      ++pos;
    } else if (cp >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      // A surrogate encoded on its own passes through as one unit, restoring what wtf8_from_utf16
      // wrote for it.
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view text) {
  std::size_t pos = 0;
  std::uint32_t cp;
  while (pos < text.size()) {
    if (!decode_one(text, pos, cp, /*allow_surrogates=*/false)) return false;
  }
  return true;
}

std::string utf8_with_replacements(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  std::size_t pos = 0;
  std::uint32_t cp;
  while (pos < text.size()) {
    const std::size_t start = pos;
    if (decode_one(text, pos, cp, /*allow_surrogates=*/false)) {
      out.append(text.substr(start, pos - start));
    } else {
      out += "\xEF\xBF\xBD";
      pos = start + 1;
    }
  }
  return out;
}

#ifdef _WIN32
// The casts below view wchar_t text as char16_t and back, unit for unit, which needs equal sizes.
static_assert(sizeof(wchar_t) == sizeof(char16_t));

std::string os_to_wtf8(const OsString& text) {
  return wtf8_from_utf16(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

OsString os_from_wtf8(std::string_view text) {
  const std::u16string wide = utf16_from_wtf8(text);
  return OsString(reinterpret_cast<const wchar_t*>(wide.data()), wide.size());
}
#else
std::string os_to_wtf8(const OsString& text) { return text; }
OsString os_from_wtf8(std::string_view text) { return OsString(text); }
#endif

}  // namespace vellumcrest

#include "base/wtf8.h"

#include <gtest/gtest.h>

namespace vellumcrest {
namespace {

TEST(Wtf8, RoundTripsAnyUtf16) {
  const std::u16string cases[] = {
      u"", u"plain", u"caf\u00e9 \u6f22\u5b57", u"\U0001F600 pair",
      std::u16string(1, char16_t(0xD800)),                // lone high surrogate
      std::u16string{u'a', char16_t(0xDC00), u'b'},       // lone low surrogate
      std::u16string{char16_t(0xDC00), char16_t(0xD800)},  // reversed pair stays two units
  };
  for (const std::u16string& text : cases) {
    EXPECT_EQ(utf16_from_wtf8(wtf8_from_utf16(text)), text);
  }
  EXPECT_EQ(wtf8_from_utf16(u"\U0001F600"), "\xF0\x9F\x98\x80");
  EXPECT_EQ(wtf8_from_utf16(std::u16string(1, char16_t(0xD800))), "\xED\xA0\x80");
}

TEST(Wtf8, StrictUtf8Validation) {
  struct Case {
    const char* text;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"ascii", true},
      {"\xC3\xA9", true},
      {"\xEF\xBF\xBF", true},
      {"\xF4\x8F\xBF\xBF", true},        // U+10FFFF
      {"\xF4\x90\x80\x80", false},       // above U+10FFFF
      {"\xED\xA0\x80", false},           // surrogate
      {"\xC0\xAF", false},               // overlong
      {"\xE0\x80\xAF", false},           // overlong
      {"\xC3", false},                   // truncated
      {"\x80", false},                   // stray continuation
      {"\xFF", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.text;
    if (c.valid) {
      EXPECT_EQ(utf8_with_replacements(c.text), c.text);
    }
  }
}

TEST(Wtf8, StrayBytesBecomeReplacementCharacters) {
  const std::string replacement = "\xEF\xBF\xBD";
  EXPECT_EQ(utf8_with_replacements("Caf\xE9 \xC3\xA9"), "Caf" + replacement + " \xC3\xA9");
  EXPECT_EQ(utf8_with_replacements("\xC3"), replacement);
  EXPECT_EQ(utf8_with_replacements("a\xED\xA0\x80" "b"), "a" + replacement + replacement + replacement + "b");
  EXPECT_EQ(utf8_with_replacements("\xC0\xAFx"), replacement + replacement + "x");
  // Code page 850's "ä" is 0x84, a lone continuation byte.
  EXPECT_EQ(utf8_with_replacements("\x84\n"), replacement + "\n");
}

}  // namespace
}  // namespace vellumcrest

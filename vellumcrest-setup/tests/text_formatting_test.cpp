// The forms the JSON library and the status line format, with C99's answers. The Windows build
// links the product's formatter (windows_crt/text_formatting.cpp) into this test.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

namespace vellumcrest {
namespace {

TEST(TextFormatting, IntegerFormsAndEscapes) {
  char text[64];
  EXPECT_EQ(std::snprintf(text, sizeof text, "Running for %lld:%02lld:%02lld", 12345678901LL, 5LL, 7LL), 29);
  EXPECT_STREQ(text, "Running for 12345678901:05:07");
  EXPECT_EQ(std::snprintf(text, 7, "\\u%04x", 0x1Fu), 6);
  EXPECT_STREQ(text, "\\u001f");
  EXPECT_EQ(std::snprintf(text, 13, "\\u%04x\\u%04x", 0xD83Du, 0xDE00u), 12);
  EXPECT_STREQ(text, "\\ud83d\\ude00");
  EXPECT_EQ(std::snprintf(text, 9, "<U+%.4X>", 0x1Fu), 8);
  EXPECT_STREQ(text, "<U+001F>");
}

TEST(TextFormatting, TheWholeLengthAndATruncatedTextEndingInANull) {
  struct Case {
    std::size_t size;
    const char* expected;
  };
  for (const Case& c : {Case{1, ""}, Case{5, "abcd"}, Case{8, "abcdefg"}, Case{9, "abcdefgh"}, Case{20, "abcdefgh"}}) {
    char text[20];
    std::string(sizeof text, 'x').copy(text, sizeof text);
    EXPECT_EQ(std::snprintf(text, c.size, "%s", "abcdefgh"), 8) << c.size;
    EXPECT_STREQ(text, c.expected) << c.size;
  }
  EXPECT_EQ(std::snprintf(nullptr, 0, "%d", 12345), 5);
}

}  // namespace
}  // namespace vellumcrest

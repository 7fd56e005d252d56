#include <gtest/gtest.h>

#include "profile_test_support.h"

namespace vellumcrest {
namespace {

using testing::bytes_of;
using testing::kInvalidProfile;
using testing::kValidText;
using testing::valid_profile;

std::string decode_message(std::string_view text) {
  const auto decoded = decode_profile(bytes_of(text));
  if (decoded) return "ok";
  EXPECT_EQ(decoded.error().variant(), InstallerError::Variant::Profile);
  return std::string(decoded.error().message());
}

TEST(DecodeProfile, CanonicalText) {
  const auto decoded = decode_profile(bytes_of(kValidText));
  ASSERT_TRUE(decoded) << decoded.error().debug_text();
  EXPECT_EQ(*decoded, valid_profile());
}

// A text of exactly the limit is parsed; one byte more is refused before any parsing.
TEST(DecodeProfile, SizeLimit) {
  std::string padded(kValidText);
  padded.append(kMaxProfileText - padded.size(), ' ');
  ASSERT_EQ(padded.size(), 12288u);
  EXPECT_EQ(decode_message(padded), "ok");
  padded.push_back(' ');
  EXPECT_EQ(decode_message(padded), testing::kTooLarge);
  EXPECT_EQ(decode_message(std::string(20000, '{')), testing::kTooLarge);
}

TEST(DecodeProfile, ShapesAndSpellingsThatDecode) {
  const char* const texts[] = {
      // Another member order and white space of all four kinds around every token.
      " \t\r\n{ \"enrollment_token\" : \"vce_0123456789abcdef\" ,\n\t\"mode\":\"enroll\" , "
      "\"agent_url\":\"https://vc.example.com/agents\",\"agent\" :\"vector\",\"format\": 1 }\r\n\t ",
      // String escapes in names and values.
      R"({"form\u0061t":1,"agent":"vect\u006Fr","mode":"enroll",)"
      R"("agent_url":"https:\/\/vc.example.com\/agents","enrollment_token":"vce_0123456789abcdef"})",
      // The array form, in field order.
      R"([1,"vector","enroll","https://vc.example.com/agents","vce_0123456789abcdef"])",
      // agent and mode as {key: null}, in the object and in the array form.
      R"({"format":1,"agent":{"vector":null},"mode":{ "enroll" : null },)"
      R"("agent_url":"https://vc.example.com/agents","enrollment_token":"vce_0123456789abcdef"})",
      R"([1,{"vector":null},{"enroll":null},"https://vc.example.com/agents","vce_0123456789abcdef"])",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    const auto decoded = decode_profile(bytes_of(text));
    ASSERT_TRUE(decoded) << decoded.error().debug_text();
    EXPECT_EQ(*decoded, valid_profile());
    const auto encoded = encode_profile(*decoded);
    ASSERT_TRUE(encoded);
    EXPECT_EQ(testing::text_of(*encoded), kValidText);
  }
}

TEST(DecodeProfile, RejectedTexts) {
  const std::string url = R"("agent_url":"https://vc.example.com/agents")";
  const std::string token = R"("enrollment_token":"vce_0123456789abcdef")";
  const std::string rest = url + "," + token;
  const std::string tail = R"("https://vc.example.com/agents","vce_0123456789abcdef")";
  struct Case {
    std::string name;
    std::string text;
  };
  const Case cases[] = {
      {"empty", ""},
      {"only white space", " \n"},
      {"malformed", R"({"format":1,)"},
      {"truncated", std::string(kValidText.substr(0, kValidText.size() - 1))},
      {"trailing text", std::string(kValidText) + "x"},
      {"second document", std::string(kValidText) + "{}"},
      {"trailing NUL", std::string(kValidText) + std::string(1, '\0')},
      {"NUL then text", std::string(kValidText) + std::string(1, '\0') + "garbage"},
      {"byte order mark", "\xEF\xBB\xBF" + std::string(kValidText)},
      {"comment", "/**/" + std::string(kValidText)},
      {"form feed as white space", "\f" + std::string(kValidText)},
      {"extra member", R"({"format":1,"agent":"vector","mode":"enroll",)" + rest + R"(,"x":1})"},
      {"extra null member", R"({"format":1,"agent":"vector","mode":"enroll","extra":null,)" + rest + "}"},
      {"repeated member", R"({"format":1,"agent":"vector","agent":"vector","mode":"enroll",)" + rest + "}"},
      {"repeated via escape", R"({"format":1,"agent":"vector","\u0061gent":"vector","mode":"enroll",)" + rest + "}"},
      {"missing member", R"({"format":1,"agent":"vector",)" + rest + "}"},
      {"format fraction", R"({"format":1.0,"agent":"vector","mode":"enroll",)" + rest + "}"},
      {"format exponent", R"({"format":1e0,"agent":"vector","mode":"enroll",)" + rest + "}"},
      {"format negative", R"({"format":-1,"agent":"vector","mode":"enroll",)" + rest + "}"},
      {"format minus zero", R"({"format":-0,"agent":"vector","mode":"enroll",)" + rest + "}"},
      {"format string", R"({"format":"1","agent":"vector","mode":"enroll",)" + rest + "}"},
      {"format too large", R"({"format":4294967296,"agent":"vector","mode":"enroll",)" + rest + "}"},
      {"format leading zero", R"({"format":01,"agent":"vector","mode":"enroll",)" + rest + "}"},
      {"format plus sign", R"({"format":+1,"agent":"vector","mode":"enroll",)" + rest + "}"},
      {"format null", R"({"format":null,"agent":"vector","mode":"enroll",)" + rest + "}"},
      {"capitalised agent", R"({"format":1,"agent":"Vector","mode":"enroll",)" + rest + "}"},
      {"agent label", R"({"format":1,"agent":"Elastic Agent","mode":"enroll",)" + rest + "}"},
      {"unknown mode", R"({"format":1,"agent":"vector","mode":"Enroll",)" + rest + "}"},
      {"agent number", R"({"format":1,"agent":1,"mode":"enroll",)" + rest + "}"},
      {"keyed agent not null", R"({"format":1,"agent":{"vector":1},"mode":"enroll",)" + rest + "}"},
      {"keyed agent empty", R"({"format":1,"agent":{},"mode":"enroll",)" + rest + "}"},
      {"keyed agent two keys", R"({"format":1,"agent":{"vector":null,"alloy":null},"mode":"enroll",)" + rest + "}"},
      {"keyed unknown agent", R"({"format":1,"agent":{"Vector":null},"mode":"enroll",)" + rest + "}"},
      {"keyed url", R"({"format":1,"agent":"vector","mode":"enroll","agent_url":{"https://a.example":null},)" + token + "}"},
      {"url number", R"({"format":1,"agent":"vector","mode":"enroll","agent_url":1,)" + token + "}"},
      {"url null", R"({"format":1,"agent":"vector","mode":"enroll","agent_url":null,)" + token + "}"},
      {"token array", R"({"format":1,"agent":"vector","mode":"enroll",)" + url + R"(,"enrollment_token":["vce_0123456789abcdef"]})"},
      {"invalid UTF-8 in a string", R"({"format":1,"agent":"vector","mode":"enroll","agent_url":"https://vc.example.com/)" "\xC3\x28" R"(",)" + token + "}"},
      {"overlong UTF-8", R"({"format":1,"agent":"vector","mode":"enroll","agent_url":"https://vc.example.com/)" "\xC0\xAF" R"(",)" + token + "}"},
      {"encoded surrogate", R"({"format":1,"agent":"vector","mode":"enroll","agent_url":"https://vc.example.com/)" "\xED\xA0\x80" R"(",)" + token + "}"},
      {"lone escaped surrogate", R"({"format":1,"agent":"vector","mode":"enroll","agent_url":"https://vc.example.com/\ud800",)" + token + "}"},
      {"raw control character", R"({"format":1,"agent":"vector","mode":"enroll","agent_url":"https://vc.example.com/)" "\t" R"(",)" + token + "}"},
      {"array of four", R"([1,"vector","enroll","https://vc.example.com/agents"])"},
      {"array of six", "[1,\"vector\",\"enroll\"," + tail + ",null]"},
      {"array out of order", R"(["vector",1,"enroll",)" + tail + "]"},
      {"nested array", "[[1,\"vector\",\"enroll\"," + tail + "]]"},
      {"top-level string", R"("profile")"},
      {"top-level null", "null"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_message(c.text), kInvalidProfile) << c.name;
  }
}

// Decoding hands the record to validation, whose first failing rule decides.
TEST(DecodeProfile, ValidationErrorsPassThrough) {
  EXPECT_EQ(decode_message(R"({"format":2,"agent":"vector","mode":"class","agent_url":"x","enrollment_token":""})"),
            testing::kUnsupportedFormat);
  EXPECT_EQ(decode_message(R"({"format":1,"agent":"vector","mode":"class","agent_url":"x","enrollment_token":""})"),
            testing::kClassMode);
  EXPECT_EQ(decode_message(R"({"format":1,"agent":"telegraf","mode":"class","agent_url":"x","enrollment_token":""})"),
            testing::kInvalidUrl);
}

}  // namespace
}  // namespace vellumcrest

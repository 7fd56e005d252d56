#include <gtest/gtest.h>

#include "profile_test_support.h"
#include "vc-installer/token_prefixes.h"

namespace vellumcrest {
namespace {

using testing::kNotHttps;
using testing::valid_profile;

std::string validate_message(const Profile& profile) {
  const auto valid = validate_profile(profile);
  if (valid) return "ok";
  EXPECT_EQ(valid.error().variant(), InstallerError::Variant::Profile);
  return std::string(valid.error().message());
}

std::string url_verdict(std::string url) {
  Profile profile = valid_profile();
  profile.agent_url = std::move(url);
  return validate_message(profile);
}

std::string token_verdict(std::string token) {
  Profile profile = valid_profile();
  profile.enrollment_token = std::move(token);
  return validate_message(profile);
}

TEST(ValidateProfile, FormatAndClassMode) {
  Profile profile = valid_profile();
  EXPECT_EQ(validate_message(profile), "ok");
  profile.format = 2;
  EXPECT_EQ(validate_message(profile), testing::kUnsupportedFormat);
  profile.format = 0;
  EXPECT_EQ(validate_message(profile), testing::kUnsupportedFormat);

  // Class mode is Telegraf's alone, and that rule comes before the URL and the token.
  profile = valid_profile();
  profile.mode = EnrollmentMode::Class;
  profile.agent_url = "not a url";
  profile.enrollment_token = "bad";
  EXPECT_EQ(validate_message(profile), testing::kClassMode);
  for (AgentKind kind : kAllAgentKinds) {
    Profile classy = valid_profile();
    classy.agent = kind;
    classy.mode = EnrollmentMode::Class;
    EXPECT_EQ(validate_message(classy), kind == AgentKind::Telegraf ? "ok" : testing::kClassMode)
        << agent_kind_key(kind);
  }
}

// Only code can build such a record; encoding and the request must never see one.
TEST(ValidateProfile, ValuesOutsideTheEnumerations) {
  Profile profile = valid_profile();
  profile.agent = static_cast<AgentKind>(5);
  EXPECT_EQ(validate_message(profile), testing::kInvalidProfile);
  profile = valid_profile();
  profile.mode = static_cast<EnrollmentMode>(2);
  EXPECT_EQ(validate_message(profile), testing::kInvalidProfile);
  EXPECT_FALSE(encode_profile(profile).has_value());
}

TEST(ValidateProfile, LoopbackDecidesWhetherHttpIsAllowed) {
  struct Case {
    const char* url;
    bool accepted;
  };
  const Case cases[] = {
      {"http://localhost", true},
      {"http://LOCALHOST:8080/agents", true},
      {"http://LocalHost/", true},
      {"http://ｌｏｃａｌｈｏｓｔ/", true},
      {"http://127.0.0.1", true},
      {"http://127.1", true},
      {"http://127.0.1", true},
      {"http://0x7f.0.0.1", true},
      {"http://0x7F000001", true},
      {"http://2130706433", true},
      {"http://0177.0.0.1", true},
      {"http://127.0.0.1.", true},
      {"http://127。0。0。1", true},
      {"http://[::1]", true},
      {"http://[0:0:0:0:0:0:0:1]:9000/", true},
      {"http://[0000:0000:0000::0001]", true},
      {"http://[::0:0:1]", true},
      {"http://127.0.0.2", false},
      {"http://127.255.255.255", false},
      {"http://localhost.", false},
      {"http://localhost.localdomain", false},
      {"http://[::ffff:127.0.0.1]", false},
      {"http://[::2]", false},
      {"http://0.0.0.0", false},
      {"http://vc.example.com", false},
      {"ws://localhost", false},
      {"ftp://localhost", false},
      {"file://localhost/", false},
      {"https://localhost.", true},
      {"https://10.1.2.3:8443/", true},
      {"https://vc.example.com", true},
      {"HTTPS://VC.EXAMPLE.COM/AGENTS", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(url_verdict(c.url), c.accepted ? "ok" : kNotHttps) << c.url;
  }
}

TEST(ValidateProfile, CredentialsQueryFragmentAndRefusedCharacters) {
  const char* const refused[] = {
      "https://user@vc.example.com",
      "https://user:secret@vc.example.com",
      "https://:secret@vc.example.com",
      "https://vc.example.com/agents?",
      "https://vc.example.com/agents?x=1",
      "https://vc.example.com/agents#",
      "https://vc.example.com/agents#top",
      "https://vc.example.com/%61gents",
      "https://vc.ex%61mple.com/",
      " https://vc.example.com",
      "https://vc.example.com ",
      "https://vc.example.com/\tagents",
      "https://vc.example.com/\xC2\xA0",        // no-break space
      "https://vc.example.com/\xE2\x80\x83",    // em space
      "https://vc.example.com/\xE3\x80\x80",    // ideographic space
      "https://vc.example.com/\xC2\x85",        // next line, a C1 control
      "https://vc.example.com/\"agents\"",
      "https://vc.example.com\\agents",
      "mailto:agents@vc.example.com",
  };
  for (const char* url : refused) EXPECT_EQ(url_verdict(url), kNotHttps) << url;
  // Neither the empty user name nor the empty password counts as credentials.
  EXPECT_EQ(url_verdict("https://@vc.example.com"), "ok");
  EXPECT_EQ(url_verdict("https://:@vc.example.com"), "ok");
  // Other non-ASCII text is allowed, and kept as written.
  EXPECT_EQ(url_verdict("https://bücher.example/ägents"), "ok");
}

TEST(ValidateProfile, TextsThatAreNoUrl) {
  const char* const texts[] = {
      "", "vc.example.com", "//vc.example.com/agents", "https://", "https:///", "https://[::1",
      "https://vc.example.com:65536", "https://vc example.com", "https://1.2.3.4.5",
      "https://256.0.0.1", "https://xn--a.bücher", "https://a\xE2\x80\x8D" "b.bücher",
      "https://\xEF\xBF\xBD.example",
  };
  for (const char* text : texts) EXPECT_EQ(url_verdict(text), testing::kInvalidUrl) << text;
  EXPECT_EQ(url_verdict(std::string("https://vc.example.com/\xC3", 24)), testing::kInvalidUrl)
      << "bytes that are not UTF-8";
}

TEST(ValidateProfile, EnrollmentToken) {
  const std::string prefix(token_prefixes::kEnrollment);
  EXPECT_EQ(prefix, "vce_");
  struct Case {
    std::string token;
    bool accepted;
  };
  const Case cases[] = {
      {prefix + std::string(7, 'a'), false},  // 11 bytes
      {prefix + std::string(8, 'a'), true},   // 12 bytes
      {prefix + std::string(4092, 'Z'), true},
      {prefix + std::string(4093, 'Z'), false},
      {prefix + "AZaz09-_AZaz09-_", true},
      {prefix + "abcd.efgh", false},
      {prefix + "abcd efgh", false},
      {prefix + "abcdéfghij", false},
      {prefix + "abcdefgh\n", false},
      {"vct_0123456789abcdef", false},
      {"VCE_0123456789abcdef", false},
      {"xvce_0123456789abcdef", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(token_verdict(c.token), c.accepted ? "ok" : testing::kInvalidToken)
        << c.token.substr(0, 40) << " (" << c.token.size() << " bytes)";
  }
}

TEST(TokenPrefixes, EnrollmentPrefixIsFourCharacters) {
  // The kinds' credential prefixes, checked against this one, are in the bootstrapper's kind table.
  const std::string_view prefix = token_prefixes::kEnrollment;
  ASSERT_EQ(prefix.size(), 4u);
  for (char c : prefix.substr(0, 3)) EXPECT_TRUE(c >= 'a' && c <= 'z') << prefix;
  EXPECT_EQ(prefix[3], '_');
}

}  // namespace
}  // namespace vellumcrest

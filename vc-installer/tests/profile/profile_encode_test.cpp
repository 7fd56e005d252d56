#include <gtest/gtest.h>

#include "profile_test_support.h"

namespace vellumcrest {
namespace {

using testing::bytes_of;
using testing::text_of;
using testing::valid_profile;

TEST(EncodeProfile, CanonicalCompactTextInDeclaredOrder) {
  const auto encoded = encode_profile(valid_profile());
  ASSERT_TRUE(encoded);
  EXPECT_EQ(text_of(*encoded), testing::kValidText);

  Profile profile = valid_profile();
  profile.agent = AgentKind::Telegraf;
  profile.mode = EnrollmentMode::Class;
  profile.agent_url = "https://bücher.example/ägents";
  const auto with_utf8 = encode_profile(profile);
  ASSERT_TRUE(with_utf8);
  // Non-ASCII text goes out as its UTF-8 bytes, not as \u escapes.
  EXPECT_EQ(text_of(*with_utf8),
            R"({"format":1,"agent":"telegraf","mode":"class","agent_url":"https://bücher.example/ägents",)"
            R"("enrollment_token":"vce_0123456789abcdef"})");
}

TEST(EncodeProfile, RefusesWhatValidationRefuses) {
  Profile profile = valid_profile();
  profile.enrollment_token = "vce_short";
  const auto encoded = encode_profile(profile);
  ASSERT_FALSE(encoded);
  EXPECT_EQ(encoded.error().message(), testing::kInvalidToken);
}

// Every agent kind and mode that validation allows survives encoding and decoding.
TEST(EncodeProfile, RoundTrip) {
  const char* const urls[] = {"https://vc.example.com/agents", "http://127.1:8086",
                              "https://[2001:db8::1]:8443/x/", "https://مثال.إختبار/",
                              "https://例え.テスト/エージェント"};
  for (AgentKind kind : kAllAgentKinds) {
    for (EnrollmentMode mode : {EnrollmentMode::Enroll, EnrollmentMode::Class}) {
      if (mode == EnrollmentMode::Class && kind != AgentKind::Telegraf) continue;
      for (const char* url : urls) {
        Profile profile = valid_profile();
        profile.agent = kind;
        profile.mode = mode;
        profile.agent_url = url;
        const auto encoded = encode_profile(profile);
        ASSERT_TRUE(encoded) << encoded.error().debug_text();
        const auto decoded = decode_profile(*encoded);
        ASSERT_TRUE(decoded) << decoded.error().debug_text();
        EXPECT_EQ(*decoded, profile) << url;
      }
    }
  }
}

// The listener URL has no length limit of its own: a valid record can encode to more than the
// decoder reads.
TEST(EncodeProfile, LongUrlEncodesButDoesNotDecode) {
  Profile profile = valid_profile();
  profile.agent_url = "https://vc.example.com/" + std::string(kMaxProfileText, 'a');
  const auto encoded = encode_profile(profile);
  ASSERT_TRUE(encoded);
  const auto decoded = decode_profile(*encoded);
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error().message(), testing::kTooLarge);
}

TEST(ProfileToValue, MembersAndTheirJsonTypes) {
  const nlohmann::json value = profile_to_value(valid_profile());
  EXPECT_EQ(value.dump(),
            R"({"agent":"vector","agent_url":"https://vc.example.com/agents",)"
            R"("enrollment_token":"vce_0123456789abcdef","format":1,"mode":"enroll"})");
  EXPECT_TRUE(value.at("format").is_number_unsigned());
}

TEST(EnrollmentMode, KeysAreExact) {
  EXPECT_EQ(enrollment_mode_key(EnrollmentMode::Enroll), "enroll");
  EXPECT_EQ(enrollment_mode_key(EnrollmentMode::Class), "class");
  EXPECT_EQ(parse_enrollment_mode("enroll"), EnrollmentMode::Enroll);
  EXPECT_EQ(parse_enrollment_mode("class"), EnrollmentMode::Class);
  for (const char* other : {"Enroll", "CLASS", " class", "", "classes"}) {
    EXPECT_EQ(parse_enrollment_mode(other), std::nullopt) << other;
  }
}

}  // namespace
}  // namespace vellumcrest

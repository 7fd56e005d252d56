/*
 * Tests reading and clearing a profile on synthetic images. both_placements() puts one tag area
 * into an unsigned and a signed image, and most tests run the same expectations on both, so the
 * two placements must behave alike. Errors are compared as whole values, which tells a bad
 * template from a bad profile.
 */
#include "vc-installer/tag.h"

#include <gtest/gtest.h>

#include <string>

#include "support/der_builder.h"
#include "support/error_printer.h"
#include "support/pe_builder.h"
#include "vc-installer/tag_layout.h"

namespace vellumcrest {
namespace {

using test::Bytes;
namespace layout = tag_layout;

constexpr std::string_view kProfileText =
    R"({"format":1,"agent":"telegraf","mode":"class","agent_url":"https://vc.example.com:8443",)"
    R"("enrollment_token":"vce_0123456789abcdef"})";

// Has to be kept in step with kProfileText, which it mirrors field by field.
Profile expected_profile() {
  Profile profile;
  profile.agent = AgentKind::Telegraf;
  profile.mode = EnrollmentMode::Class;
  profile.agent_url = "https://vc.example.com:8443";
  profile.enrollment_token = "vce_0123456789abcdef";
  return profile;
}

Bytes signed_with_area(const Bytes& area) {
  // The certificate without a tag comes first, so the search has to go past it to reach the tag.
  return test::signed_image(test::pkcs7({test::certificate({test::plain_extension()}),
                                         test::certificate({test::tag_extension(area)})}));
}

// The same tag area in both placements.
std::vector<std::pair<const char*, Bytes>> both_placements(const Bytes& area) {
  // The block is put together here because the area comes ready-made, perhaps with a length that
  // does not match its text.
  Bytes unsigned_image = test::build_pe();
  test::append(unsigned_image, area);
  test::append(unsigned_image, test::bytes_of(layout::kUnsignedTrailer));
  unsigned_image.push_back(0);
  // The order counts: a later test picks an entry by index, 0 for unsigned and 1 for signed.
  return {{"unsigned", unsigned_image}, {"signed", signed_with_area(area)}};
}

TEST(ReadProfile, DecodesTheProfileOfAConfiguredInstaller) {
  for (const auto& [placement, image] : both_placements(test::tag_area(kProfileText))) {
    const auto profile = read_profile(image);
    ASSERT_TRUE(profile) << placement << ": " << profile.error().debug_text();
    EXPECT_EQ(*profile, expected_profile()) << placement;
  }
}

TEST(ReadProfile, TheProfileLengthDecidesWhatIsRead) {
  const std::string text(kProfileText);
  const auto not_configured = InstallerError::template_image(
      "installer is not configured; download it from the enrollment dialog");
  const auto too_large = InstallerError::profile("installer profile is too large");
  const auto bad_length = InstallerError::template_image("invalid installer profile length");
  const auto invalid = InstallerError::profile("invalid installer profile");
  // The lengths sit on both sides of each limit. A length of 1 leaves only the opening brace, and
  // one less than the text cuts off the closing brace. 12289 is one above the profile limit. 16363
  // still fits the 16384-byte area behind its 21 bytes of magic, reserved byte and length, while
  // 16364 does not, which is a template error instead of a profile error.
  const struct {
    std::uint32_t length;
    InstallerError expected;
  } cases[] = {
      {0, not_configured},
      {1, invalid},
      {static_cast<std::uint32_t>(text.size() - 1), invalid},
      {12289, too_large},
      {16363, too_large},
      {16364, bad_length},
      {0xFFFFFFFF, bad_length},
  };
  for (const auto& c : cases) {
    // The text stays complete in each case; only the stored length changes, so the result shows
    // that the length alone sets the end.
    for (const auto& [placement, image] :
         both_placements(test::tag_area_with_length(c.length, text))) {
      const auto profile = read_profile(image);
      ASSERT_FALSE(profile) << placement << " " << c.length;
      EXPECT_EQ(profile.error(), c.expected) << placement << " " << c.length;
    }
  }
  // Template errors carry a prefix in their text, profile errors do not.
  EXPECT_EQ(
      not_configured.text(),
      "installer template: installer is not configured; download it from the enrollment dialog");
  EXPECT_EQ(too_large.text(), "installer profile is too large");
}

TEST(ReadProfile, AProfileOf12288BytesIsDecoded) {
  // White space after the document is allowed, so the text can be stretched to the limit.
  std::string text(kProfileText);
  text.resize(kMaxProfileText, ' ');
  for (const auto& [placement, image] : both_placements(test::tag_area(text))) {
    const auto profile = read_profile(image);
    ASSERT_TRUE(profile) << placement << ": " << profile.error().debug_text();
    EXPECT_EQ(*profile, expected_profile()) << placement;
  }
}

TEST(ReadProfile, PassesOnTheLocatorsErrors) {
  Bytes dll = test::unsigned_image(kProfileText);
  // The characteristics field is 22 bytes after the PE signature's start at 0x80. 0x2022 is the
  // builder's default 0x0022 with the DLL flag 0x2000 added.
  test::put_u16_le(dll, 0x80 + 22, 0x2022);
  EXPECT_EQ(read_profile(dll).error(),
            InstallerError::template_image("not an executable PE image"));
  // The extension has the right identifier and size, but its zero bytes lack the magic, so it does
  // not count as a tag.
  const Bytes no_tag = signed_with_area(Bytes(layout::kTagAreaSize, 0));
  EXPECT_EQ(
      read_profile(no_tag).error(),
      InstallerError::template_image("no Vellumcrest tag; use a prepared installer template"));
  EXPECT_EQ(
      clear_profile(no_tag).error(),
      InstallerError::template_image("no Vellumcrest tag; use a prepared installer template"));
}

TEST(ClearProfile, ZeroesTheLengthAndTheProfileBytesOnly) {
  for (const auto& [placement, image] : both_placements(test::tag_area(kProfileText))) {
    const auto tag = find_tag(image);
    ASSERT_TRUE(tag) << placement;
    const auto cleared = clear_profile(image);
    ASSERT_TRUE(cleared) << placement << ": " << cleared.error().debug_text();
    // The loop below indexes both images, so the sizes must agree first.
    ASSERT_EQ(cleared->size(), image.size()) << placement;
    for (std::size_t i = 0; i < image.size(); ++i) {
      // The range runs from the length field to the exclusive end of the area; everything else,
      // magic and trailer included, must be unchanged.
      const bool in_profile = i >= tag->start + layout::kProfileLengthOffset && i < tag->end;
      ASSERT_EQ((*cleared)[i], in_profile ? 0 : image[i]) << placement << " offset " << i;
    }
    EXPECT_EQ(read_profile(*cleared).error(),
              InstallerError::template_image(
                  "installer is not configured; download it from the enrollment dialog"))
        << placement;
    // Clearing a cleared image succeeds and changes nothing.
    EXPECT_EQ(clear_profile(*cleared), *cleared) << placement;
  }
}

// Clearing must not depend on the stored length, or an installer with a damaged profile could not
// be reset.
TEST(ClearProfile, ClearsEvenAProfileThatWouldNotDecode) {
  for (const auto& [placement, image] :
       both_placements(test::tag_area_with_length(0xFFFFFFFF, "x"))) {
    const auto cleared = clear_profile(image);
    ASSERT_TRUE(cleared) << placement;
    EXPECT_EQ(*cleared,
              both_placements(test::tag_area())[placement == std::string("signed")].second)
        << placement;
  }
}

}  // namespace
}  // namespace vellumcrest

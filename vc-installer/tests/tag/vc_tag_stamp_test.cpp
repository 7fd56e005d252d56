#include "vc_tag_stamp.h"

#include <gtest/gtest.h>

#include "support/der_builder.h"
#include "support/error_printer.h"
#include "support/pe_builder.h"
#include "tag/bounded_read.h"
#include "vc-installer/tag.h"
#include "vc-installer/tag_layout.h"

namespace vellumcrest {
namespace {

using test::Bytes;
namespace layout = tag_layout;

Profile sample_profile() {
  Profile profile;
  profile.agent = AgentKind::Alloy;
  profile.agent_url = "http://127.0.0.1:8080/agents";
  profile.enrollment_token = "vce_ABCDEFGH-ijkl_0123";
  return profile;
}

std::vector<std::pair<const char*, Bytes>> templates() {
  return {{"unsigned", test::unsigned_image()},
          {"signed", test::signed_image(test::pkcs7(
                         {test::certificate({test::tag_extension(test::tag_area())})}))}};
}

TEST(StampProfile, WritesTheCanonicalTextIntoTheTagAreaOnly) {
  for (const auto& [placement, image] : templates()) {
    const auto tag = find_tag(image);
    ASSERT_TRUE(tag) << placement;
    const auto patch = stamp_profile(image, sample_profile());
    ASSERT_TRUE(patch) << placement << ": " << patch.error().debug_text();
    EXPECT_EQ(patch->tag, *tag);
    const Bytes stamped = patched_copy(image, *patch);
    ASSERT_EQ(stamped.size(), image.size());
    for (std::size_t i = 0; i < image.size(); ++i) {
      if (i < tag->start + layout::kProfileLengthOffset || i >= tag->end) {
        ASSERT_EQ(stamped[i], image[i]) << placement << " offset " << i;
      }
    }
    const auto text = encode_profile(sample_profile());
    ASSERT_TRUE(text);
    const auto length = read_u32_le(stamped, tag->start + layout::kProfileLengthOffset);
    EXPECT_EQ(length, text->size());
    EXPECT_TRUE(std::equal(
        text->begin(), text->end(),
        stamped.begin() + static_cast<std::ptrdiff_t>(tag->start + layout::kProfileOffset)));
    EXPECT_EQ(read_profile(stamped), sample_profile()) << placement;
    EXPECT_EQ(clear_profile(stamped), image) << placement;
  }
}

TEST(StampProfile, RestampingLeavesNothingOfTheOldProfile) {
  const Bytes image = test::unsigned_image();
  Profile longer = sample_profile();
  longer.agent_url = "https://a-much-longer-host-name.example.com:8443/vellumcrest/agents";
  const auto first = stamp_profile(image, longer);
  ASSERT_TRUE(first);
  const auto second = stamp_profile(patched_copy(image, *first), sample_profile());
  ASSERT_TRUE(second);
  EXPECT_EQ(second->bytes, stamp_profile(image, sample_profile())->bytes);
}

TEST(StampProfile, RefusesProfilesTheInstallerWouldRefuse) {
  Profile bad_token = sample_profile();
  bad_token.enrollment_token = "vce_short";
  Profile huge_url = sample_profile();
  huge_url.agent_url = "https://vc.example.com/" + std::string(kMaxProfileText, 'a');
  const Bytes image = test::unsigned_image();
  EXPECT_EQ(stamp_profile(image, bad_token).error(),
            InstallerError::profile("invalid enrollment token"));
  EXPECT_EQ(stamp_profile(image, huge_url).error(),
            InstallerError::profile("installer profile is too large"));
  Bytes no_block = image;
  no_block.back() = 1;
  EXPECT_EQ(
      stamp_profile(no_block, sample_profile()).error(),
      InstallerError::template_image("no Vellumcrest tag; use a prepared installer template"));
}

}  // namespace
}  // namespace vellumcrest

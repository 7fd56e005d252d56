#include "self_copy.h"

#include <gtest/gtest.h>

#include "support/pe_builder.h"
#include "support/temp_dir.h"
#include "vc-installer/tag.h"

namespace vellumcrest {
namespace {

using test::Bytes;

constexpr std::string_view kProfileText =
    R"({"format":1,"agent":"vector","mode":"enroll","agent_url":"https://vc.example.com/agents",)"
    R"("enrollment_token":"vce_0123456789abcdef"})";

TEST(RemovalCopy, IsTheFileWithItsProfileClearedOverwritingTheTarget) {
  const test::TempDir dir;
  Bytes configured = test::build_pe();
  configured.resize(2 * 1024 * 1024, 0x5A);
  test::append(configured, test::unsigned_tag_block(kProfileText));
  test::write_file(dir / "installer.exe", configured);
  test::write_file(dir / "setup.exe", Bytes(configured.size() + 100, 0xEE));

  EXPECT_EQ(write_removal_copy(dir / "installer.exe", dir / "setup.exe"), 0);
  const Bytes copy = test::read_file(dir / "setup.exe");
  EXPECT_EQ(copy, clear_profile(configured));
  EXPECT_EQ(read_profile(copy).error().message(),
            "installer is not configured; download it from the enrollment dialog");
  EXPECT_EQ(test::read_file(dir / "installer.exe"), configured);
}

TEST(RemovalCopy, WritesNothingWithoutATag) {
  const test::TempDir dir;
  test::write_file(dir / "plain.exe", test::build_pe());
  const auto result = write_removal_copy(dir / "plain.exe", dir / "setup.exe");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "installer template: missing unsigned installer tag");
  EXPECT_FALSE(std::filesystem::exists(dir / "setup.exe"));
  EXPECT_FALSE(write_removal_copy(dir / "missing.exe", dir / "setup.exe"));
}

}  // namespace
}  // namespace vellumcrest

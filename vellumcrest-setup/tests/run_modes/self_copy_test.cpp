#include "run_modes/self_copy.h"

#include <iterator>
#include <vector>

#include <gtest/gtest.h>

#include "support/pe_builder.h"
#include "support/temp_dir.h"
#include "system/file_io.h"
#include "system/image_file.h"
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

  EXPECT_EQ(write_removal_copy(open_image_file(dir / "installer.exe").value(), dir / "setup.exe"), 0);
  const Bytes copy = test::read_file(dir / "setup.exe");
  EXPECT_EQ(copy, clear_profile(configured));
  EXPECT_EQ(read_profile(copy).error().message(),
            "installer is not configured; download it from the enrollment dialog");
  EXPECT_EQ(test::read_file(dir / "installer.exe"), configured);
}

TEST(RemovalCopy, WritesNothingWithoutATag) {
  const test::TempDir dir;
  test::write_file(dir / "plain.exe", test::build_pe());
  const auto result = write_removal_copy(open_image_file(dir / "plain.exe").value(), dir / "setup.exe");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "installer template: missing unsigned installer tag");
  EXPECT_FALSE(std::filesystem::exists(dir / "setup.exe"));
}

TEST(ReplaceFile, AWriteThatFailsPartWayLeavesTheTargetWholeAndNoNewFile) {
  const test::TempDir dir;
  const Bytes old_copy(4096, 0xEE);
  test::write_file(dir / "setup.exe", old_copy);
  EXPECT_EQ(replace_file(dir / "setup.exe",
                         [](const OsString& path) -> Result<void> {
                           if (auto written = write_whole_file(path, std::vector<std::uint8_t>(10, 1)); !written) {
                             return written;
                           }
                           return std::unexpected(Error("disk full"));
                         })
                .error()
                .text(),
            "disk full");
  EXPECT_EQ(test::read_file(dir / "setup.exe"), old_copy);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(ReplaceFile, ATargetThatCannotBeReplacedKeepsItsContentAndLeavesNoNewFile) {
  const test::TempDir dir;
  // A directory in the target's place stands in for a file that is in use.
  std::filesystem::create_directory(dir / "setup.exe");
  std::filesystem::create_directory(dir / "setup.exe" / "inside");
  EXPECT_FALSE(replace_file(dir / "setup.exe", [](const OsString& path) {
    return write_whole_file(path, std::vector<std::uint8_t>(10, 1));
  }));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "setup.exe" / "inside"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

}  // namespace
}  // namespace vellumcrest

#include "vc-image-file/image_view.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/der_builder.h"
#include "support/error_printer.h"
#include "support/pe_builder.h"
#include "support/temp_dir.h"
#include "vc-installer/tag_layout.h"

namespace vellumcrest {
namespace {

using test::Bytes;
namespace layout = tag_layout;

constexpr std::string_view kProfileText =
    R"({"format":1,"agent":"vector","mode":"enroll","agent_url":"https://vc.example.com/agents",)"
    R"("enrollment_token":"vce_0123456789abcdef"})";

Bytes signed_installer() {
  return test::signed_image(test::pkcs7({test::certificate({test::plain_extension()}),
                                         test::certificate({test::tag_extension(test::tag_area(kProfileText))})}));
}

// An unsigned installer whose PE headers lie far behind the DOS header, with filler between.
Bytes far_headers_installer() {
  constexpr std::size_t kFar = 0x5000;
  const Bytes normal = test::build_pe();
  Bytes image(normal.begin(), normal.begin() + 0x80);
  image.resize(kFar, 0x5A);
  image.insert(image.end(), normal.begin() + 0x80, normal.end());
  test::put_u32_le(image, 0x3C, kFar);
  image.resize(image.size() + 200000, 0x5A);
  test::append(image, test::unsigned_tag_block(kProfileText));
  return image;
}

// A configured installer with a large body between the headers and the tag block.
Bytes large_installer() {
  Bytes image = test::build_pe();
  image.resize(3 * 1024 * 1024, 0x5A);
  test::append(image, test::unsigned_tag_block(kProfileText));
  return image;
}

std::vector<std::pair<const char*, Bytes>> installers() {
  Bytes no_tag = large_installer();
  no_tag.back() = 1;
  Bytes pe_offset_past_end = test::unsigned_image(kProfileText);
  test::put_u32_le(pe_offset_past_end, 0x3C, 0x7FFFFFF0);
  return {{"unsigned", test::unsigned_image(kProfileText)},
          {"not configured", test::unsigned_image()},
          {"signed", signed_installer()},
          {"far headers", far_headers_installer()},
          {"large", large_installer()},
          {"no tag", no_tag},
          {"PE offset past the end", pe_offset_past_end},
          {"tiny", test::bytes_of("MZ")},
          {"empty", {}}};
}

class ImageViewTest : public testing::Test {
 protected:
  std::filesystem::path write(const char* name, const Bytes& bytes) {
    const auto path = dir_ / name;
    test::write_file(path, bytes);
    return path;
  }

  test::TempDir dir_;
};

// Only the places the tag library looks at are read; it must not be able to tell.
TEST_F(ImageViewTest, TheTagLibrarySeesTheSameAsInTheWholeFile) {
  for (const auto& [name, bytes] : installers()) {
    const auto view = ImageView::open(write("installer.exe", bytes));
    ASSERT_TRUE(view) << name << ": " << view.error().os_code;
    EXPECT_EQ(view->bytes().size(), bytes.size()) << name;
    EXPECT_EQ(find_tag(view->bytes()), find_tag(bytes)) << name;
    EXPECT_EQ(read_profile(view->bytes()), read_profile(bytes)) << name;
    EXPECT_EQ(cleared_tag_area(view->bytes()).has_value(), cleared_tag_area(bytes).has_value()) << name;
  }
}

TEST_F(ImageViewTest, AFileAboveTheLargestImageIsRefusedByTheLibrary) {
  const auto path = write("huge.exe", test::unsigned_image(kProfileText));
  std::filesystem::resize_file(path, layout::kLargestImage + 4096);
  const auto view = ImageView::open(path);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->bytes().size(), layout::kLargestImage + 1);
  EXPECT_EQ(read_profile(view->bytes()).error(), InstallerError::template_image("not a Windows executable"));
}

TEST_F(ImageViewTest, PatchedCopyIsTheFileWithThePatchApplied) {
  for (const auto& [name, bytes] : {std::pair{"unsigned", large_installer()}, {"signed", signed_installer()}}) {
    const auto view = ImageView::open(write("installer.exe", bytes));
    ASSERT_TRUE(view);
    const auto patch = cleared_tag_area(view->bytes());
    ASSERT_TRUE(patch) << name;
    // An existing, longer target is truncated.
    const auto target = write("copy.exe", Bytes(bytes.size() + 5000, 0xEE));
    ASSERT_TRUE(view->write_patched_copy(target, *patch)) << name;
    const Bytes copy = test::read_file(target);
    EXPECT_EQ(copy, clear_profile(bytes)) << name;
    EXPECT_NE(copy, bytes) << name;
  }
}

TEST_F(ImageViewTest, FileErrorsCarryTheSystemCode) {
  constexpr std::uint32_t kNotFound = 2;  // ENOENT and ERROR_FILE_NOT_FOUND alike
  EXPECT_EQ(ImageView::open(dir_ / "missing.exe").error(), FileError::os(kNotFound));

  const auto path = write("installer.exe", test::unsigned_image(kProfileText));
  const auto view = ImageView::open(path);
  ASSERT_TRUE(view);
  const auto patch = cleared_tag_area(view->bytes());
  ASSERT_TRUE(patch);
  EXPECT_FALSE(view->write_patched_copy(dir_ / "no-such-folder" / "copy.exe", *patch));
  // Never truncates its own source.
  EXPECT_FALSE(view->write_patched_copy(path, *patch));
  EXPECT_EQ(test::read_file(path), test::unsigned_image(kProfileText));
}

#ifndef _WIN32
// POSIX lets another process truncate an open file. The view must neither crash (SIGBUS on a
// mapped page past the new end) nor copy a file that is no longer the one it read.
TEST_F(ImageViewTest, AFileThatChangesLengthAfterOpeningGivesAnErrorNotACrash) {
  for (const std::size_t new_size : {std::size_t{0}, std::size_t{4096}, std::size_t{5 * 1024 * 1024}}) {
    const Bytes bytes = large_installer();
    const auto path = write("installer.exe", bytes);
    const auto view = ImageView::open(path);
    ASSERT_TRUE(view);
    std::filesystem::resize_file(path, new_size);
    EXPECT_EQ(read_profile(view->bytes()), read_profile(bytes)) << new_size;
    const auto patch = cleared_tag_area(view->bytes());
    ASSERT_TRUE(patch);
    EXPECT_EQ(view->write_patched_copy(dir_ / "copy.exe", *patch).error(), FileError::changed_while_read())
        << new_size;
  }
}
#else
// Windows refuses to truncate a file while a view of it is mapped.
TEST_F(ImageViewTest, AMappedFileCannotBeTruncated) {
  const Bytes bytes = large_installer();
  const auto path = write("installer.exe", bytes);
  const auto view = ImageView::open(path);
  ASSERT_TRUE(view);
  std::error_code error;
  std::filesystem::resize_file(path, 4096, error);
  EXPECT_TRUE(error);
  EXPECT_EQ(read_profile(view->bytes()), read_profile(bytes));
}
#endif

}  // namespace
}  // namespace vellumcrest

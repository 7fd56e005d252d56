/*
 * Tests the search for a tag block at the very end of an unsigned image. Each test builds an
 * image, sometimes moves or damages the block, and passes it to unsigned_tag_of(), which parses
 * the headers first because the search needs their layout. The cases fix the exact position of the
 * block, the lowest offset it may have, and the error for each kind of damage.
 */
#include "tag/unsigned_tag.h"

#include <gtest/gtest.h>

#include "support/error_printer.h"
#include "support/pe_builder.h"
#include "vc-installer/tag_layout.h"

namespace vellumcrest {
namespace {

using test::Bytes;
namespace layout = tag_layout;

std::expected<ByteRange, InstallerError> unsigned_tag_of(const Bytes& image) {
  auto pe = read_pe_layout(image);
  // A header error is passed on under the same error type, so a test can tell it from a search
  // error only by its value.
  if (!pe) return std::unexpected(pe.error());
  return find_unsigned_tag(image, *pe);
}

// The headers up to `size` bytes, then the block: the block starts at `size`.
Bytes image_with_block_at(std::size_t size) {
  Bytes image = test::build_pe();
  // Below 1024 this cuts the image, even in the middle of the headers; above, it fills with zeros.
  image.resize(size, 0);
  test::append(image, test::unsigned_tag_block());
  return image;
}

TEST(UnsignedTag, IsTheTagAreaOfTheLastBlockOfTheFile) {
  for (bool pe32_plus : {false, true}) {
    test::PeOptions options;
    options.pe32_plus = pe32_plus;
    const Bytes image = test::unsigned_image("", options);
    const auto tag = unsigned_tag_of(image);
    ASSERT_TRUE(tag) << tag.error().debug_text();
    // The builder's image is 1024 bytes long in both formats, so the area covers 1024 up to 17408.
    EXPECT_EQ(*tag, (ByteRange{1024, 1024 + layout::kTagAreaSize}));
    // The 25 bytes after the area are the trailer text and its final zero byte.
    EXPECT_EQ(image.size() - tag->end, 25u);
  }
}

TEST(UnsignedTag, TheBlockMayStartRightAfterTheCertificateDirectoryEntry) {
  const std::size_t entry = test::certificate_entry_offset();
  // With the default options the entry is at 296, so 304 is the first offset behind it.
  EXPECT_TRUE(unsigned_tag_of(image_with_block_at(entry + 8)));
  // Overlapping the headers: the zero profile bytes of the block stand in for an empty
  // certificate directory entry, so the image still reads as unsigned.
  EXPECT_EQ(unsigned_tag_of(image_with_block_at(entry - 24)).error(),
            InstallerError::template_image("missing unsigned installer tag"));
}

TEST(UnsignedTag, RefusesImagesWithoutAnIntactBlockAtTheEnd) {
  const auto no_tag =
      InstallerError::template_image("no Vellumcrest tag; use a prepared installer template");
  // A constant like this can be used in the lambdas without a capture, which lets them convert to
  // plain function pointers.
  const std::size_t block = 1024;
  const struct {
    const char* name;
    void (*change)(Bytes&);
    InstallerError expected;
  } cases[] = {
      {"16408 bytes", [](Bytes& image) { image.resize(layout::kUnsignedBlockSize - 1); },
       InstallerError::template_image("missing unsigned installer tag")},
      {"last byte not zero", [](Bytes& image) { image.back() = 0x01; }, no_tag},
      {"trailer differs in one letter", [](Bytes& image) { image[image.size() - 2] = 'P'; },
       no_tag},
      {"one byte appended", [](Bytes& image) { image.push_back(0); }, no_tag},
      {"wrong tag magic", [](Bytes& image) { image[block + 15] = 'P'; }, no_tag},
      {"reserved byte set", [](Bytes& image) { image[block + layout::kReservedOffset] = 0x01; },
       no_tag},
  };
  for (const auto& c : cases) {
    Bytes image = test::unsigned_image();
    c.change(image);
    const auto tag = unsigned_tag_of(image);
    ASSERT_FALSE(tag) << c.name;
    EXPECT_EQ(tag.error(), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace vellumcrest

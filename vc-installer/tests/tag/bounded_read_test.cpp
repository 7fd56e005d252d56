/*
 * Reads little-endian fields from a five-byte array and pins the border between two failures: a
 * field that runs past the data, and a position whose end cannot be represented.
 */
#include "tag/bounded_read.h"

#include <gtest/gtest.h>

#include <limits>

#include "support/error_printer.h"

namespace vellumcrest {
namespace {

const std::uint8_t kBytes[] = {0x01, 0x02, 0x03, 0x04, 0x05};
constexpr std::size_t kMaxPosition = std::numeric_limits<std::size_t>::max();

TEST(BoundedRead, ReadsLittleEndianFieldsThatFitInTheImage) {
  EXPECT_EQ(read_u16_le(kBytes, 0), 0x0201);
  EXPECT_EQ(read_u16_le(kBytes, 3), 0x0504);
  EXPECT_EQ(read_u32_le(kBytes, 1), 0x05040302u);
}

TEST(BoundedRead, RefusesFieldsPastTheImageOrPastTheLargestPosition) {
  const auto truncated = InstallerError::template_image("truncated PE header");
  const auto overflow = InstallerError::template_image("invalid PE offset");
  EXPECT_EQ(read_u16_le(kBytes, 4).error(), truncated);
  EXPECT_EQ(read_u32_le(kBytes, 2).error(), truncated);
  EXPECT_EQ(read_u32_le(kBytes, 5).error(), truncated);
  EXPECT_EQ(read_u32_le({}, 0).error(), truncated);
  // Adding 4 gives exactly the largest position, so the field is merely past the data; one
  // position further the sum would wrap.
  EXPECT_EQ(read_u32_le(kBytes, kMaxPosition - 4).error(), truncated);
  EXPECT_EQ(read_u32_le(kBytes, kMaxPosition - 3).error(), overflow);
  EXPECT_EQ(read_u16_le(kBytes, kMaxPosition).error(), overflow);
  // The first sum would wrap to 0; the second lands on the largest value, which is allowed.
  EXPECT_EQ(offset_after(kMaxPosition - 1, 2).error(), overflow);
  EXPECT_EQ(offset_after(kMaxPosition - 1, 1), kMaxPosition);
}

}  // namespace
}  // namespace vellumcrest

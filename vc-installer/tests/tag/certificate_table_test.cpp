/*
 * Places hand-built certificate tables in a small image and checks which byte ranges
 * certificate_blobs returns or which error it gives. One test mixes entries that qualify with
 * entries that do not; the other goes through damaged tables and tables without a qualifying
 * entry. Both build their image with blobs_of, so ranges count from the start of the image, not of
 * the table.
 */
#include "tag/certificate_table.h"

#include <gtest/gtest.h>

#include "support/error_printer.h"
#include "support/pe_builder.h"

namespace vellumcrest {
namespace {

using test::Bytes;

// The table placed at offset 16 of an otherwise empty image, so that ranges are easy to read.
std::expected<std::vector<ByteRange>, InstallerError> blobs_of(const Bytes& table) {
  // With 16 bytes in front, a result counted from the table's start would show up as wrong.
  Bytes image(16, 0);
  test::append(image, table);
  return certificate_blobs(image, {16, image.size()});
}

TEST(CertificateTable, ListsThePkcs7EntriesInTableOrderAndSkipsTheOthers) {
  const Bytes five(5, 0x30);
  const Bytes eight(8, 0x30);
  const Bytes table = test::concat({
      test::win_certificate(five),                   // 16..29, padded to 32
      test::win_certificate(eight, 0x0100),          // old revision: skipped
      test::win_certificate(eight, 0x0200, 0x0001),  // X.509 type: skipped
      test::win_certificate(eight),                  // 64..80
  });
  const auto blobs = blobs_of(table);
  ASSERT_TRUE(blobs) << blobs.error().debug_text();
  // A range starts after the 8-byte entry header and stops before the padding: 16 + 8 = 24 to 29
  // for five bytes, 64 + 8 = 72 to 80 for eight.
  EXPECT_EQ(*blobs, (std::vector<ByteRange>{{24, 29}, {72, 80}}));
}

TEST(CertificateTable, RefusesMalformedEntries) {
  const Bytes data(5, 0x30);
  Bytes short_length = test::win_certificate(data);
  test::put_u32_le(short_length, 0, 7);
  // 8 header bytes and 5 data bytes pad to a 16-byte table, so 17 is one past its end.
  Bytes long_length = test::win_certificate(data);
  test::put_u32_le(long_length, 0, 17);
  Bytes dirty_padding = test::win_certificate(data);
  dirty_padding.back() = 0x01;
  // After the 16-byte entry two bytes remain, half of the four-byte length field.
  const Bytes tail_of_two = test::concat({test::win_certificate(data), Bytes{0x08, 0x00}});

  const struct {
    const char* name;
    Bytes table;
    const char* message;
  } cases[] = {
      {"length below 8", short_length, "invalid WIN_CERTIFICATE length"},
      {"length past the table", long_length, "invalid WIN_CERTIFICATE length"},
      {"no room for the padding", test::win_certificate(data, 0x0200, 0x0002, false),
       "invalid certificate alignment padding"},
      {"non-zero padding", dirty_padding, "invalid certificate alignment padding"},
      {"length field cut by the end", tail_of_two, "truncated PE header"},
      {"only an old revision", test::win_certificate(data, 0x0100),
       "missing Authenticode signature"},
      {"only another type", test::win_certificate(data, 0x0200, 0x0003),
       "missing Authenticode signature"},
  };
  for (const auto& c : cases) {
    const auto blobs = blobs_of(c.table);
    ASSERT_FALSE(blobs) << c.name;
    EXPECT_EQ(blobs.error(), InstallerError::template_image(c.message)) << c.name;
  }
}

}  // namespace
}  // namespace vellumcrest

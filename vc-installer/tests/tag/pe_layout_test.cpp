/*
 * Builds small PE images, damages them in one place and checks what read_pe_layout reports.
 * Accepted images yield the position of the certificate directory entry and, if there is one, the
 * range of the certificate table, which has to reach the end of the image. Refused images come
 * from a table of cases that alter the builder options, the finished bytes or neither field by
 * default. The last test probes the border where the headers just fit.
 */
#include "tag/pe_layout.h"

#include <gtest/gtest.h>

#include <functional>

#include "support/error_printer.h"
#include "support/pe_builder.h"
#include "vc-installer/tag_layout.h"

namespace vellumcrest {
namespace {

using test::Bytes;
using test::PeOptions;

// One refused image: configure alters the options before the image is built, change edits the
// bytes afterwards. Either may be null, which leaves that stage as it is.
struct LayoutCase {
  const char* name;
  std::function<void(PeOptions&)> configure;
  std::function<void(Bytes&)> change;
  const char* message;
};

PeOptions pe_options(bool pe32_plus) {
  PeOptions options;
  options.pe32_plus = pe32_plus;
  return options;
}

// Start of the data directories. Entries are 8 bytes and the certificate entry has index 4, so it
// lies 4 * 8 = 32 bytes after the start.
std::size_t directories(const PeOptions& options) {
  return test::certificate_entry_offset(options) - 32;
}

TEST(PeLayout, AcceptsPe32AndPe32PlusExecutablesWithoutACertificateTable) {
  for (bool pe32_plus : {false, true}) {
    const PeOptions options = pe_options(pe32_plus);
    const auto layout = read_pe_layout(test::build_pe(options));
    ASSERT_TRUE(layout) << layout.error().debug_text();
    // Lacking a certificate table is a valid result, not an error.
    EXPECT_EQ(layout->certificate_table, std::nullopt);
    // The PE headers start at 0x80. Signature and file header take 24 bytes, then the directories
    // follow after 112 bytes (PE32+) or 96 (PE32). With 32 for the entry index, that gives 296 or
    // 280.
    EXPECT_EQ(layout->certificate_entry_offset, 0x80u + (pe32_plus ? 136 : 120) + 32);
  }
}

TEST(PeLayout, TheCertificateTableRunsFromItsOffsetToTheEnd) {
  for (bool pe32_plus : {false, true}) {
    const PeOptions options = pe_options(pe32_plus);
    Bytes image = test::build_pe(options);
    // The built image is 1024 bytes long, so 24 appended bytes form the range 1024 to 1048.
    test::append_certificate_table(image, options, Bytes(24, 0));
    const auto layout = read_pe_layout(image);
    ASSERT_TRUE(layout) << layout.error().debug_text();
    EXPECT_EQ(layout->certificate_table, (ByteRange{1024, 1048}));
  }
}

TEST(PeLayout, RefusesImagesThatAreNotSignedOrUnsignedExecutables) {
  // Grows the image by extra zero bytes before writing the entry, so a case can choose where the
  // table ends relative to the image. The entry is located with default options, so these cases
  // must not configure others.
  const auto set_table = [](std::uint32_t offset, std::uint32_t size, std::size_t extra = 0) {
    return [=](Bytes& image) {
      image.resize(image.size() + extra, 0);
      test::set_certificate_entry(image, {}, offset, size);
    };
  };
  // Values sit next to a border so that one rule is broken at a time. A PE offset of 1024 - 23
  // leaves 23 bytes for 24 bytes of headers. The unaligned table, 1020 + 12, does end at 1032 like
  // its image, so just its start is wrong. The table on top of entry 4 likewise reaches 1024. With
  // 17 extra bytes the image ends at 1041, one past 1024 + 16; with 8 it ends at 1032, short of
  // it.
  const std::vector<LayoutCase> cases = {
      {"empty", nullptr, [](Bytes& image) { image.clear(); }, "not a Windows executable"},
      {"one byte", nullptr, [](Bytes& image) { image.resize(1); }, "not a Windows executable"},
      {"no MZ", nullptr, [](Bytes& image) { image[1] = 'X'; }, "not a Windows executable"},
      {"over 64 MiB", nullptr, [](Bytes& image) { image.resize(tag_layout::kLargestImage + 1); },
       "not a Windows executable"},
      {"63 bytes", nullptr, [](Bytes& image) { image.resize(63); }, "truncated PE header"},
      {"PE offset past the end", nullptr,
       [](Bytes& image) { test::put_u32_le(image, 0x3C, 1024 - 23); }, "PE header out of bounds"},
      {"huge PE offset", nullptr, [](Bytes& image) { test::put_u32_le(image, 0x3C, 0xFFFFFFF0); },
       "PE header out of bounds"},
      {"no PE signature", nullptr, [](Bytes& image) { image[0x81] = 'X'; },
       "not an executable PE image"},
      {"not executable", [](PeOptions& o) { o.characteristics = 0x0020; }, nullptr,
       "not an executable PE image"},
      {"DLL", [](PeOptions& o) { o.characteristics = 0x2022; }, nullptr,
       "not an executable PE image"},
      {"ROM optional header", nullptr,
       [](Bytes& image) { test::put_u16_le(image, 0x80 + 24, 0x107); },
       "unsupported PE optional header"},
      {"optional header too short for entry 4",
       [](PeOptions& o) { o.optional_header_size = 112 + 39; }, nullptr,
       "missing certificate directory"},
      {"PE32 optional header too short",
       [](PeOptions& o) {
         // PE32 directories start at 96 instead of 112. Entry 4 ends 40 bytes later, so 39 is one
         // byte short in both variants.
         o.pe32_plus = false;
         o.optional_header_size = 96 + 39;
       },
       nullptr, "missing certificate directory"},
      {"four data directories", [](PeOptions& o) { o.directory_count = 4; }, nullptr,
       "missing certificate directory"},
      {"image ends before the directories", nullptr,
       [](Bytes& image) { image.resize(directories({}) - 1); }, "truncated PE header"},
      {"image ends inside entry 4", nullptr,
       [](Bytes& image) { image.resize(directories({}) + 39); }, "truncated PE header"},
      {"offset 0 with a size", nullptr, set_table(0, 16),
       "certificate table must end the signed executable"},
      {"size 0 with an offset", nullptr, set_table(1024, 0),
       "certificate table must end the signed executable"},
      {"table before the end of entry 4", nullptr,
       set_table(static_cast<std::uint32_t>(directories({}) + 32),
                 static_cast<std::uint32_t>(1024 - directories({}) - 32)),
       "certificate table must end the signed executable"},
      {"unaligned table", nullptr, set_table(1020, 12, 8),
       "certificate table must end the signed executable"},
      {"table shorter than 8", nullptr, set_table(1024, 4, 4),
       "certificate table must end the signed executable"},
      {"byte after the table", nullptr, set_table(1024, 16, 17),
       "certificate table must end the signed executable"},
      {"table past the end", nullptr, set_table(1024, 16, 8),
       "certificate table must end the signed executable"},
      {"size overflowing 32 bits", nullptr, set_table(1024, 0xFFFFFFF8, 8),
       "certificate table must end the signed executable"},
  };
  for (const LayoutCase& c : cases) {
    PeOptions options;
    // Calling an empty std::function throws, hence the checks here and below.
    if (c.configure) c.configure(options);
    Bytes image = test::build_pe(options);
    if (c.change) c.change(image);
    const auto layout = read_pe_layout(image);
    ASSERT_FALSE(layout) << c.name;
    EXPECT_EQ(layout.error(), InstallerError::template_image(c.message)) << c.name;
  }
}

TEST(PeLayout, AcceptsThePeHeaderAtTheLastPlaceItFits) {
  // 24 bytes of headers fit; the optional header's magic would not.
  Bytes image(1024, 0);
  image[0] = 'M';
  image[1] = 'Z';
  // 1000 + 24 = 1024, exactly the image size.
  test::put_u32_le(image, 0x3C, 1000);
  image[1000] = 'P';
  image[1001] = 'E';
  // The characteristics are the last two header bytes, 1000 + 22. Without the executable bit the
  // image would be refused for that reason, and the test would not get to the magic.
  test::put_u16_le(image, 1022, 0x0002);
  // The error shows how far reading got: an offset judged too large would give "PE header out of
  // bounds" instead.
  EXPECT_EQ(read_pe_layout(image).error(), InstallerError::template_image("truncated PE header"));
}

}  // namespace
}  // namespace vellumcrest

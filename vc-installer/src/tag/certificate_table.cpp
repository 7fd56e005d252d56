/*
 * Walks the table entry by entry and collects the data ranges, without their 8-byte headers, of
 * those holding PKCS#7 signed data. A malformed length or padding in one entry fails the whole
 * call, even after good entries.
 */
#include "tag/certificate_table.h"

#include <algorithm>
#include <cstdint>

namespace vellumcrest {
namespace {

constexpr std::size_t kEntryHeaderSize = 8;
constexpr std::size_t kEntryAlignment = 8;
constexpr std::uint16_t kRevision2 = 0x0200;
constexpr std::uint16_t kPkcsSignedData = 0x0002;

std::unexpected<InstallerError> fail(const char* message) {
  return std::unexpected(InstallerError::template_image(message));
}

}  // namespace

std::expected<std::vector<ByteRange>, InstallerError> certificate_blobs(ImageBytes image,
                                                                        ByteRange table) {
  // A table never reaches past the image, whoever computed it.
  table.end = std::min(table.end, image.size());
  std::vector<ByteRange> blobs;
  std::size_t position = table.start;
  while (position < table.end) {
    auto entry_length = read_u32_le(image, position);
    if (!entry_length) return std::unexpected(entry_length.error());
    // The minimum of 8 keeps the walk moving forward and puts the revision and type read below
    // inside the entry. The subtraction cannot wrap, since position is below table.end here.
    if (*entry_length < kEntryHeaderSize || *entry_length > table.end - position) {
      return fail("invalid WIN_CERTIFICATE length");
    }
    const std::size_t entry_end = position + *entry_length;

    auto revision = read_u16_le(image, position + 4);
    if (!revision) return std::unexpected(revision.error());
    if (*revision == kRevision2) {
      auto type = read_u16_le(image, position + 6);
      if (!type) return std::unexpected(type.error());
      if (*type == kPkcsSignedData) blobs.push_back({position + kEntryHeaderSize, entry_end});
    }

    // Alignment counts from the start of the image: an entry at 1000 with length 13 ends at 1013,
    // 1013 % 8 is 5, so three zero bytes follow and the next entry starts at 1016.
    const std::size_t misalignment = entry_end % kEntryAlignment;
    const std::size_t padding = misalignment == 0 ? 0 : kEntryAlignment - misalignment;
    if (padding > table.end - entry_end ||
        !std::all_of(image.begin() + entry_end, image.begin() + entry_end + padding,
                     [](std::uint8_t byte) { return byte == 0; })) {
      return fail("invalid certificate alignment padding");
    }
    position = entry_end + padding;
  }
  if (blobs.empty()) return fail("missing Authenticode signature");
  return blobs;
}

}  // namespace vellumcrest

/*
 * Follows the header chain from the DOS header to the PE header, then to the optional header and
 * its data directories, where entry 4 names the certificate table. Each step relies on the bounds
 * set by the ones before it, so the order of the checks matters. An unsigned image is a success
 * with no table, while a table that is misplaced or does not reach the end of the file is an
 * error.
 */
#include "tag/pe_layout.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "vc-installer/tag_layout.h"

namespace vellumcrest {
namespace {

constexpr std::size_t kPeOffsetField = 0x3C;
constexpr std::size_t kFileHeaderEnd = 24;  // PE signature (4) + COFF file header (20)
constexpr std::size_t kOptionalHeaderSizeField = 20;
constexpr std::size_t kCharacteristicsField = 22;
constexpr std::size_t kOptionalMagicField = 24;
constexpr std::uint16_t kExecutableImage = 0x0002;
constexpr std::uint16_t kDll = 0x2000;
constexpr std::uint16_t kPe32Magic = 0x10B;
constexpr std::uint16_t kPe32PlusMagic = 0x20B;
constexpr std::size_t kPe32Directories = 120;
constexpr std::size_t kPe32PlusDirectories = 136;
constexpr std::size_t kCertificateEntry = 4 * 8;
constexpr std::size_t kDirectoriesThroughCertificate = 5 * 8;
constexpr std::uint32_t kMinDirectoryCount = 5;
constexpr std::array<std::uint8_t, 4> kPeSignature = {'P', 'E', 0, 0};

std::unexpected<InstallerError> fail(const char* message) {
  return std::unexpected(InstallerError::template_image(message));
}

}  // namespace

std::expected<PeLayout, InstallerError> read_pe_layout(ImageBytes image) {
  const std::size_t length = image.size();
  if (length < 2 || length > tag_layout::kLargestImage || image[0] != 'M' || image[1] != 'Z') {
    return fail("not a Windows executable");
  }
  // Leaves at least 64 bytes, which also keeps length - kFileHeaderEnd below from wrapping around.
  if (length <= kPeOffsetField + 3) return fail("truncated PE header");

  auto pe_offset = read_u32_le(image, kPeOffsetField);
  if (!pe_offset) return std::unexpected(pe_offset.error());
  const std::size_t pe = *pe_offset;
  // Compared against the length, so that no offset from the file is ever summed unchecked.
  if (pe > length - kFileHeaderEnd) return fail("PE header out of bounds");

  // The bound above covers the signature and the COFF header, so this read and the signature
  // comparison stay inside the image. The optional header may still be cut off; the reads that
  // follow report that.
  auto characteristics = read_u16_le(image, pe + kCharacteristicsField);
  if (!characteristics) return std::unexpected(characteristics.error());
  if (!std::equal(kPeSignature.begin(), kPeSignature.end(), image.begin() + pe) ||
      (*characteristics & kExecutableImage) == 0 || (*characteristics & kDll) != 0) {
    return fail("not an executable PE image");
  }

  auto magic = read_u16_le(image, pe + kOptionalMagicField);
  if (!magic) return std::unexpected(magic.error());
  std::size_t directories = 0;
  // The two formats differ in the size of the fields before the directories, so the directories
  // start 120 or 136 bytes after the PE signature.
  if (*magic == kPe32Magic) {
    directories = pe + kPe32Directories;
  } else if (*magic == kPe32PlusMagic) {
    directories = pe + kPe32PlusDirectories;
  } else {
    return fail("unsupported PE optional header");
  }

  auto optional_size = read_u16_le(image, pe + kOptionalHeaderSizeField);
  if (!optional_size) return std::unexpected(optional_size.error());
  const std::size_t directories_end = directories + kDirectoriesThroughCertificate;
  // The declared optional header must reach past directory entry 4. For PE32 that means 24 + size
  // >= 120 + 40, so a size of at least 136; for PE32+ the least is 152.
  if (pe + kFileHeaderEnd + *optional_size < directories_end) {
    return fail("missing certificate directory");
  }
  if (directories > length) return fail("truncated PE header");
  // The directory count is the 32-bit field just before the first directory entry. Entry 4 exists
  // only if the count is at least 5.
  auto directory_count = read_u32_le(image, directories - 4);
  if (!directory_count) return std::unexpected(directory_count.error());
  if (*directory_count < kMinDirectoryCount) return fail("missing certificate directory");

  // Reading the entry's size checks that the entry itself lies inside the image.
  const std::size_t entry = directories + kCertificateEntry;
  auto table_offset = read_u32_le(image, entry);
  if (!table_offset) return std::unexpected(table_offset.error());
  auto table_size = read_u32_le(image, entry + 4);
  if (!table_size) return std::unexpected(table_size.error());

  PeLayout layout{.certificate_table = std::nullopt, .certificate_entry_offset = entry};
  // Both fields zero means unsigned. If just one is zero, the checks below reject the image.
  if (*table_offset == 0 && *table_size == 0) return layout;
  // Sums of two 32-bit fields: exact in 64 bits whatever the width of a position.
  const std::uint64_t table_end = std::uint64_t{*table_offset} + *table_size;
  // In 32 bits, an offset of 0xFFFFFFF8 plus a size of 0x10 would wrap to 8; here it is
  // 0x100000008 and cannot match the length. The minimum of 8 leaves room for one entry header.
  if (*table_offset < directories_end || *table_offset % 8 != 0 || *table_size < 8 ||
      table_end != length) {
    return fail("certificate table must end the signed executable");
  }
  layout.certificate_table = ByteRange{*table_offset, length};
  return layout;
}

}  // namespace vellumcrest

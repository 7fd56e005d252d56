/*
 * Assembles small PE images in memory and attaches a tag in either placement. build_pe() writes
 * headers and one section; unsigned_image() then appends a tag block, while signed_image() appends
 * a certificate table and records it in the data directory. Every function that finds a header
 * field again needs the same PeOptions the image was built with, because pe_offset and pe32_plus
 * move the directories.
 */
#include "support/pe_builder.h"

namespace vellumcrest::test {
namespace {

constexpr std::size_t kHeadersSize = 0x200;
constexpr std::size_t kSectionSize = 0x200;
constexpr std::size_t kFileHeaderSize = 20;
constexpr std::size_t kSectionHeaderSize = 40;

std::size_t directories_offset(const PeOptions& options) {
  // The 24 bytes are the 4-byte signature and the 20-byte file header. With the defaults the
  // directories start at 128 + 24 + 112 = 264.
  return options.pe_offset + 24 + (options.pe32_plus ? 112 : 96);
}

}  // namespace

std::size_t certificate_entry_offset(const PeOptions& options) {
  // Directory entries take 8 bytes each, so with the defaults entry 4 is at 264 + 32 = 296.
  return directories_offset(options) + 4 * 8;
}

// The options go into the headers unchecked, so tests can build inconsistent images. pe_offset
// must still leave room for the headers in the 1024-byte buffer.
Bytes build_pe(const PeOptions& options) {
  Bytes image(kHeadersSize + kSectionSize, 0);
  image[0] = 'M';
  image[1] = 'Z';
  put_u32_le(image, 0x3C, options.pe_offset);
  const std::size_t pe = options.pe_offset;
  // Sixteen directory entries follow the fixed fields: 240 bytes for PE32+, 224 for PE32.
  const std::size_t full_optional_size = (options.pe32_plus ? 112 : 96) + 16 * 8;
  const std::uint16_t optional_size =
      options.optional_header_size.value_or(static_cast<std::uint16_t>(full_optional_size));
  image[pe] = 'P';
  image[pe + 1] = 'E';
  put_u16_le(image, pe + 4, options.pe32_plus ? 0x8664 : 0x014C);  // machine
  put_u16_le(image, pe + 6, 1);                                    // one section
  put_u16_le(image, pe + 20, optional_size);
  put_u16_le(image, pe + 22, options.characteristics);

  const std::size_t optional = pe + 4 + kFileHeaderSize;
  put_u16_le(image, optional, options.pe32_plus ? 0x20B : 0x10B);
  // From here to the subsystem, the fields have the same offsets in PE32 and PE32+, so no case
  // distinction is needed.
  put_u32_le(image, optional + 16, 0x1000);  // entry point
  put_u32_le(image, optional + 32, 0x1000);  // section alignment
  put_u32_le(image, optional + 36, 0x200);   // file alignment
  put_u16_le(image, optional + 40, 6);       // operating system version
  put_u16_le(image, optional + 48, 6);       // subsystem version
  put_u32_le(image, optional + 56, 0x2000);  // size of image
  put_u32_le(image, optional + 60, static_cast<std::uint32_t>(kHeadersSize));
  put_u16_le(image, optional + 68, 3);  // console subsystem
  // The directory count is the last field before the directories in both formats.
  put_u32_le(image, directories_offset(options) - 4, options.directory_count);

  // The section header follows the declared optional header size, not the full one, so an
  // overridden size moves it.
  const std::size_t section = optional + optional_size;
  // A large declared size would put the section header beyond the headers; it is then left out.
  // The default ends at 392 + 40 = 432, within 512.
  if (section + kSectionHeaderSize <= kHeadersSize) {
    const Bytes name = bytes_of(".text");
    std::copy(name.begin(), name.end(), image.begin() + static_cast<std::ptrdiff_t>(section));
    put_u32_le(image, section + 8, static_cast<std::uint32_t>(kSectionSize));   // virtual size
    put_u32_le(image, section + 12, 0x1000);                                    // address
    put_u32_le(image, section + 16, static_cast<std::uint32_t>(kSectionSize));  // raw size
    put_u32_le(image, section + 20, static_cast<std::uint32_t>(kHeadersSize));  // raw offset
    put_u32_le(image, section + 36, 0x60000020);  // code, execute, read
  }
  image[kHeadersSize] = 0xC3;  // ret
  return image;
}

void set_certificate_entry(Bytes& image, const PeOptions& options, std::uint32_t offset,
                           std::uint32_t size) {
  put_u32_le(image, certificate_entry_offset(options), offset);
  put_u32_le(image, certificate_entry_offset(options) + 4, size);
}

Bytes win_certificate(std::span<const std::uint8_t> data, std::uint16_t revision,
                      std::uint16_t type, bool pad) {
  Bytes entry(8, 0);
  // The length field counts the header and data but not the padding: 5 bytes of data give a length
  // of 13 in an entry of 16 bytes.
  put_u32_le(entry, 0, static_cast<std::uint32_t>(8 + data.size()));
  put_u16_le(entry, 4, revision);
  put_u16_le(entry, 6, type);
  append(entry, data);
  // Rounds up to a multiple of 8; 13 becomes 16, and 16 stays 16.
  if (pad) entry.resize((entry.size() + 7) / 8 * 8, 0);
  return entry;
}

void append_certificate_table(Bytes& image, const PeOptions& options,
                              std::span<const std::uint8_t> table) {
  // The old end of the image is the table's file offset, so it has to be taken before appending.
  // This directory entry holds a file offset, unlike the others, which hold virtual addresses.
  const auto offset = static_cast<std::uint32_t>(image.size());
  append(image, table);
  set_certificate_entry(image, options, offset, static_cast<std::uint32_t>(table.size()));
}

Bytes unsigned_image(std::string_view profile_text, const PeOptions& options) {
  Bytes image = build_pe(options);
  // The certificate directory entry stays zero, which marks the image as unsigned.
  append(image, unsigned_tag_block(profile_text));
  return image;
}

Bytes signed_image(std::span<const std::uint8_t> pkcs7, const PeOptions& options) {
  Bytes image = build_pe(options);
  append_certificate_table(image, options, win_certificate(pkcs7));
  return image;
}

}  // namespace vellumcrest::test

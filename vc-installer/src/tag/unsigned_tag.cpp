/*
 * Checks whether an image ends in an unsigned tag block and returns the range of the tag area at
 * its front, leaving the trailer out.
 */
#include "tag/unsigned_tag.h"

#include "tag_header.h"
#include "vc-installer/tag_layout.h"

namespace vellumcrest {
namespace {

namespace layout = tag_layout;

constexpr std::size_t kCertificateEntrySize = 8;

}  // namespace

std::expected<ByteRange, InstallerError> find_unsigned_tag(ImageBytes image, const PeLayout& pe) {
  const std::size_t length = image.size();
  // The first test keeps the subtraction in the second from wrapping around on a file shorter than
  // one block.
  if (length < layout::kUnsignedBlockSize ||
      length - layout::kUnsignedBlockSize < pe.certificate_entry_offset + kCertificateEntrySize) {
    return std::unexpected(InstallerError::template_image("missing unsigned installer tag"));
  }
  const std::size_t block = length - layout::kUnsignedBlockSize;
  const ImageBytes area = image.subspan(block, layout::kTagAreaSize);
  const ImageBytes trailer = image.subspan(block + layout::kTagAreaSize);
  // Trailer text, final zero byte and tag header must all match before the file's last bytes count
  // as a tag.
  if (!bytes_equal(trailer.first(layout::kUnsignedTrailer.size()), layout::kUnsignedTrailer) ||
      trailer.back() != 0x00 || !has_tag_header(area)) {
    return std::unexpected(
        InstallerError::template_image("no Vellumcrest tag; use a prepared installer template"));
  }
  return ByteRange{block, block + layout::kTagAreaSize};
}

}  // namespace vellumcrest

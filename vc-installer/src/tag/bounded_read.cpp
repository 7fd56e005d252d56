/*
 * Assembles 16-bit and 32-bit little-endian values byte by byte through one shared, bounds-checked
 * helper, so neither host byte order nor alignment of the field matters.
 */
#include "tag/bounded_read.h"

#include <limits>

namespace vellumcrest {
namespace {

std::expected<std::uint32_t, InstallerError> read_le(ImageBytes image, std::size_t offset,
                                                     std::size_t width) {
  auto end = offset_after(offset, width);
  if (!end) return std::unexpected(end.error());
  if (*end > image.size()) {
    return std::unexpected(InstallerError::template_image("truncated PE header"));
  }
  std::uint32_t value = 0;
  // Runs from the last byte down to the first: the bytes 34 12 give 0x12, then 0x1234. A width
  // above 4 would shift bytes out of the value.
  for (std::size_t i = width; i > 0; --i) value = (value << 8) | image[offset + i - 1];
  return value;
}

}  // namespace

std::expected<std::size_t, InstallerError> offset_after(std::size_t offset, std::size_t width) {
  // Subtracts from the maximum rather than testing the sum, which would wrap to a small offset and
  // look valid.
  if (offset > std::numeric_limits<std::size_t>::max() - width) {
    return std::unexpected(InstallerError::template_image("invalid PE offset"));
  }
  return offset + width;
}

std::expected<std::uint16_t, InstallerError> read_u16_le(ImageBytes image, std::size_t offset) {
  auto value = read_le(image, offset, 2);
  if (!value) return std::unexpected(value.error());
  return static_cast<std::uint16_t>(*value);
}

std::expected<std::uint32_t, InstallerError> read_u32_le(ImageBytes image, std::size_t offset) {
  return read_le(image, offset, 4);
}

}  // namespace vellumcrest

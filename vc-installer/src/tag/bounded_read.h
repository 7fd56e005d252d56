#pragma once

// Reads of fixed-width little-endian integers from an executable image. Every header field,
// certificate table entry and tag length goes through these, so no offset from the file can
// reach outside the image.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include "vc-installer/image_bytes.h"
#include "vc-installer/installer_error.h"

namespace vellumcrest {

// offset + width, or "invalid PE offset" when the sum does not fit in a position.
std::expected<std::size_t, InstallerError> offset_after(std::size_t offset, std::size_t width);

// "invalid PE offset" when the end of the field would overflow, "truncated PE header" when it
// lies past the end of the image.
std::expected<std::uint16_t, InstallerError> read_u16_le(ImageBytes image, std::size_t offset);
std::expected<std::uint32_t, InstallerError> read_u32_le(ImageBytes image, std::size_t offset);

}  // namespace vellumcrest

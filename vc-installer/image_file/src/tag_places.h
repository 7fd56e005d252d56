#pragma once

// The places of an image that find_tag and read_profile read: the DOS header, the PE headers,
// then the certificate table of a signed image or the unsigned tag block at the end. An image
// holding the file's bytes at these places, and anything at all elsewhere, gives the same
// answers as the whole file.

#include <expected>
#include <functional>
#include <span>

#include "vc-image-file/file_error.h"
#include "vc-installer/image_bytes.h"

namespace vellumcrest {

// Reads the file's bytes of `range` into the same range of the image.
using ReadRange = std::function<std::expected<void, FileError>(ByteRange range)>;

std::expected<void, FileError> load_tag_places(std::span<const std::uint8_t> image, const ReadRange& read);

}  // namespace vellumcrest

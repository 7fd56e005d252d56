#pragma once

// The installer tag of an executable image held in memory: where its tag area is, the profile
// it carries, and a copy of the image with the profile cleared. The image is only read.

#include <cstdint>
#include <expected>
#include <vector>

#include "vc-installer/image_bytes.h"
#include "vc-installer/installer_error.h"
#include "vc-installer/profile.h"

namespace vellumcrest {

// The 16384-byte tag area: in the unsigned tag block when the image has no certificate table,
// otherwise in the installer tag extension of the Authenticode signature.
std::expected<ByteRange, InstallerError> find_tag(ImageBytes image);

// The decoded and validated profile of a configured installer. Makes no copy of the image.
std::expected<Profile, InstallerError> read_profile(ImageBytes image);

// One copy of the image whose profile length and profile bytes are zero; every other byte,
// the file length and any signature structure stay as they were.
std::expected<std::vector<std::uint8_t>, InstallerError> clear_profile(ImageBytes image);

// New contents for an image's tag area. A copy of the image with `bytes` written over `tag`
// is the changed image, so a caller that copies files need not hold the image in memory.
struct TagAreaPatch {
  ByteRange tag;
  std::vector<std::uint8_t> bytes;  // tag.size() bytes
};

// The tag area as clear_profile leaves it.
std::expected<TagAreaPatch, InstallerError> cleared_tag_area(ImageBytes image);

// The image with `patch` applied: a copy of it, or the image itself, changed in place.
std::vector<std::uint8_t> patched_copy(ImageBytes image, const TagAreaPatch& patch);
void apply_patch(std::span<std::uint8_t> image, const TagAreaPatch& patch);

}  // namespace vellumcrest

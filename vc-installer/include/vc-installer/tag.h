#pragma once

// The installer tag of an executable image held in memory: where its tag area is, the profile
// it carries, and a copy of the image with the profile cleared. The image is only read.

#include <cstdint>
#include <expected>
#include <vector>

#include "vc-installer/bounded_read.h"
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

}  // namespace vellumcrest

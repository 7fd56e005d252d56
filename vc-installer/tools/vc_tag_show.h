#pragma once

// What `vc-tag show` prints about an installer: where its tag is and the profile it carries,
// with the enrollment token masked.

#include <expected>
#include <string>

#include "vc-installer/image_bytes.h"
#include "vc-installer/installer_error.h"
#include "vc-installer/profile.h"

namespace vellumcrest {

// The token's prefix, which only says what kind of token it is, and a fixed mask that gives
// away neither the secret nor its length.
std::string mask_token(std::string_view token);

// Several "name: value" lines, each ending in a line feed: where the tag is, then the profile,
// or "profile: not configured" for an empty tag area; the installer's error otherwise.
std::expected<std::string, InstallerError> describe_installer(ImageBytes image);

}  // namespace vellumcrest

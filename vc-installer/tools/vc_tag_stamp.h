#pragma once

// Writing a profile into a template's tag area: what the server does to make a configured
// installer, done here for QA, tests and our own tooling.

#include <expected>

#include "vc-installer/installer_error.h"
#include "vc-installer/profile.h"
#include "vc-installer/tag.h"

namespace vellumcrest {

// The tag area holding the profile's canonical text and its length, the rest of the profile
// bytes zero. Works the same for the unsigned block and the signed tag: only bytes inside the
// tag area change. Refuses a profile that fails validation or whose text the installer could
// not read back.
std::expected<TagAreaPatch, InstallerError> stamp_profile(ImageBytes image, const Profile& profile);

}  // namespace vellumcrest

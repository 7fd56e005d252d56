#pragma once

// The errors of the installer profile, all of the Profile variant. Each carries one fixed
// message; no input is ever part of one.

#include "vc-installer/installer_error.h"

namespace vellumcrest::profile_errors {

inline constexpr InstallerError kTooLarge = InstallerError::profile("installer profile is too large");
inline constexpr InstallerError kInvalidProfile = InstallerError::profile("invalid installer profile");
inline constexpr InstallerError kUnsupportedFormat =
    InstallerError::profile("unsupported installer profile format");
inline constexpr InstallerError kClassModeNotTelegraf =
    InstallerError::profile("class mode is supported only for Telegraf");
inline constexpr InstallerError kInvalidListenerUrl =
    InstallerError::profile("invalid agent listener URL");
inline constexpr InstallerError kListenerNotAcceptable = InstallerError::profile(
    "agent listener must be an HTTPS URL without credentials, query or fragment (HTTP is allowed "
    "on loopback)");
inline constexpr InstallerError kInvalidToken = InstallerError::profile("invalid enrollment token");
inline constexpr InstallerError kCannotEncode =
    InstallerError::profile("cannot encode installer profile");

}  // namespace vellumcrest::profile_errors

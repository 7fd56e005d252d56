#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace vellumcrest {

// The --payload-source value that makes an install forget a saved archive source.
inline constexpr std::string_view kNoPayloadSource = "none";

// Checks a --payload-source value. One form per kind of source:
//   a folder      "X:\folder\..."            (a drive letter, a colon, a backslash)
//   a share       "\\server\share\..."
//   a mirror      "https://host[:port]/path/" (no credentials, query or fragment)
// or "none". Returns the value in that form: a folder or share without a trailing backslash
// (a drive's root keeps its own), a mirror as "https://{host}[:{port}]{path}" with the host as
// the URL parser serialises it and the path ending in "/". The error says what is wrong without
// repeating the value, which may hold a secret.
Result<std::string> parse_payload_source_option(std::string_view value);

}  // namespace vellumcrest

#pragma once

// The prefix that the Vellumcrest server puts on the enrollment tokens it issues; the
// bootstrapper checks the enrollment token of a profile against it. The prefixes of the
// credentials each kind is issued at enrollment are the install script's, in the kind table.
// A change on the server side must be made here and nowhere else.

#include <string_view>

namespace vellumcrest::token_prefixes {

// Four ASCII characters: three lower-case letters and the underscore that separates them from
// the rest of the token.
inline constexpr std::string_view kEnrollment = "vce_";

}  // namespace vellumcrest::token_prefixes

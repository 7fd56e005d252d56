#pragma once

// The prefixes that the Vellumcrest server puts on the tokens it issues. This header is the one
// place that holds them. The bootstrapper checks the enrollment token of a profile against
// kEnrollmentTokenPrefix; the install script receives the collector prefixes from the
// bootstrapper and uses them to tell a collector token handed out at enrollment from any other
// secret. A change on the server side must be made here and nowhere else.

#include <string_view>

namespace vellumcrest::token_prefixes {

// Every prefix is four ASCII characters: three lower-case letters and the underscore that
// separates them from the rest of the token.
inline constexpr std::string_view kEnrollment = "vce_";
inline constexpr std::string_view kTelegraf = "vct_";
inline constexpr std::string_view kVector = "vcv_";
inline constexpr std::string_view kAlloy = "vca_";

}  // namespace vellumcrest::token_prefixes

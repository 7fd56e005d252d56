#pragma once

// The prefixes that the Vellumcrest server puts on the tokens it issues. This header is the one
// place that holds them. The bootstrapper checks the enrollment token of a profile against
// kEnrollment; the kind table (agent_kind.cpp) gives each kind the prefix of the credential it
// is issued at enrollment, and the install script's kind table is written from it when the
// executable is built. A change on the server side must be made here and nowhere else.

#include <string_view>

namespace vellumcrest::token_prefixes {

// Every prefix is four ASCII characters: three lower-case letters and the underscore that
// separates them from the rest of the token.
inline constexpr std::string_view kEnrollment = "vce_";
inline constexpr std::string_view kTelegraf = "vct_";
inline constexpr std::string_view kVector = "vcv_";
inline constexpr std::string_view kAlloy = "vca_";

}  // namespace vellumcrest::token_prefixes

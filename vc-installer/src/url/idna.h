#pragma once

// The URL Standard's domain to ASCII (not strict): UTS #46 ToASCII with CheckHyphens false,
// CheckBidi true, CheckJoiners true, UseSTD3ASCIIRules false, Transitional_Processing false,
// VerifyDnsLength false and IgnoreInvalidPunycode false, then the checks for an empty result
// and for forbidden domain code points.

#include <optional>
#include <string>
#include <string_view>

namespace vellumcrest::url {

// The result holds ASCII only.
std::optional<std::u32string> domain_to_ascii(std::u32string_view domain);

}  // namespace vellumcrest::url

#pragma once

// The validity criteria of UTS #46 for one label in nontransitional processing, with
// CheckHyphens false, CheckJoiners true and CheckBidi true.

#include <string>
#include <string_view>
#include <vector>

namespace vellumcrest::url {

// Whether the domain holds a right-to-left character (Bidi_Class R, AL or AN) in any label,
// which puts every label under the bidi rule.
bool is_bidi_domain(const std::vector<std::u32string>& labels);

bool is_valid_label(std::u32string_view label, bool bidi_domain);

// The rules one by one, for the tests.
bool satisfies_context_j(std::u32string_view label);  // RFC 5892, appendix A.1 and A.2
bool satisfies_bidi_rule(std::u32string_view label);  // RFC 5893, section 2

}  // namespace vellumcrest::url

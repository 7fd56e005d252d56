#pragma once

// The command line of vc-tag, the tool that stamps, shows and clears installer profiles and
// prepares a template for signing:
//   vc-tag show FILE
//   vc-tag stamp FILE --profile PROFILE.json [-o OUT]
//   vc-tag clear FILE [-o OUT]
//   vc-tag remove-block FILE [-o OUT]   (the unsigned template, before it is signed)
// Exit codes: 0 success, 1 failure (message on standard error), 2 a rejected command line.

#include <ostream>
#include <string>
#include <vector>

namespace vellumcrest {

// `args` are UTF-8 and start with the program name.
int run_vc_tag(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace vellumcrest

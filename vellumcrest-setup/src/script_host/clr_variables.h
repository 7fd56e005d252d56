#pragma once

#include <string_view>

namespace vellumcrest {

// True for the environment variables through which the .NET runtime under PowerShell loads code
// that is not its own: profilers, startup hooks, AppDomain managers, extra dependency lists, a
// replacement JIT or garbage collector, a runtime from another folder. They could come from the
// user's own, unelevated environment, so the elevated PowerShell does not get them. Names compare
// without regard to case, as Windows and the runtime look them up.
bool loads_code_into_the_clr(std::string_view name);

}  // namespace vellumcrest

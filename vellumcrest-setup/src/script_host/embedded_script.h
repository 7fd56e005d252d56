#pragma once

#include <span>
#include <string>

#include "base/error.h"

namespace vellumcrest {

// The install script, finished by the build (the payload catalog, the kind table and its own
// constants are set into it), which the executable carries compressed. Inflated on each call:
// only a run that starts PowerShell asks for it. Fails only on a damaged executable.
Result<std::string> install_script();

// One gzip member's text, whole: a member that is cut short, has bytes after it or inflates to
// another length than its trailer states is refused.
Result<std::string> inflate_script(std::span<const unsigned char> member);

}  // namespace vellumcrest

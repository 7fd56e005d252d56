#pragma once

#include "error.h"
#include "wtf8.h"

namespace vellumcrest {

// --write-uninstaller: the executable file at `own_executable` with its installer profile
// cleared, written to `target`. Nothing is written when the profile cannot be cleared.
Result<int> write_removal_copy(const OsString& own_executable, const OsString& target);

// --extract-runner: the embedded agent runner image, written whole to `target`.
Result<int> write_agent_runner(const OsString& target);

}  // namespace vellumcrest

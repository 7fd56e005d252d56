#pragma once

#include "base/error.h"
#include "base/wtf8.h"
#include "system/image_file.h"

namespace vellumcrest {

// --write-uninstaller: the executable file `own_executable` with its installer profile cleared,
// written beside `target` and renamed over it. Nothing is written when the profile cannot be
// cleared, and a failed write leaves a file already at `target` whole.
Result<int> write_removal_copy(const ImageView& own_executable, const OsString& target);

// --extract-runner: the embedded agent runner image, written whole to `target`.
Result<int> write_agent_runner(const OsString& target);

}  // namespace vellumcrest

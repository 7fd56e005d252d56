#pragma once

#include "base/error.h"
#include "windows/unique_handle.h"

namespace vellumcrest {

// This executable's file, opened for reading and shared for reading only, so that from now on
// it can be neither written nor renamed nor replaced, and checked to be the very file the
// running image was loaded from. The path the system reports for the module is only where the
// file was when the process started: whoever can rename in that folder can move the running
// file aside and put another in its place. Such a file is refused.
Result<UniqueHandle> open_running_image_file();

}  // namespace vellumcrest

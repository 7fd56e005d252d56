#pragma once

#include "base/error.h"
#include "base/wtf8.h"

namespace vellumcrest {

// The full path of the running executable, as the system reports it for the process's module.
Result<OsString> own_executable_path();

}  // namespace vellumcrest

#pragma once

#include <filesystem>

#include "error.h"

namespace vellumcrest {

// The full path of the running executable, as the system reports it for the process's module.
Result<std::filesystem::path> own_executable_path();

}  // namespace vellumcrest

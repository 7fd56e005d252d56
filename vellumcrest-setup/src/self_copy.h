#pragma once

#include <filesystem>

#include "error.h"

namespace vellumcrest {

// --write-uninstaller: the executable file at `own_executable` with its installer profile
// cleared, written to `target`. Nothing is written when the profile cannot be cleared.
Result<int> write_removal_copy(const std::filesystem::path& own_executable, const std::filesystem::path& target);

// --extract-runner: the embedded agent runner image, written whole to `target`.
Result<int> write_agent_runner(const std::filesystem::path& target);

}  // namespace vellumcrest

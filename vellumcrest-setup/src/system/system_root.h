#pragma once

#include <optional>
#include <string>

namespace vellumcrest {

// The folder Windows PowerShell is found under. On Windows the system reports it itself: an
// elevated process must not let its inherited environment (a planted or empty SystemRoot, which
// would make the path relative to the current folder) choose the program it runs with
// administrator rights. Elsewhere, where only tests start PowerShell, SystemRoot names a test root.
// Nothing when it cannot be had ("C:\Windows" is used then).
std::optional<std::string> system_root();

}  // namespace vellumcrest

#pragma once

// Shows an InstallerError in test failures by its debugging form.

#include <ostream>

#include "vc-installer/installer_error.h"

namespace vellumcrest {

inline void PrintTo(const InstallerError& error, std::ostream* out) { *out << error.debug_text(); }

}  // namespace vellumcrest

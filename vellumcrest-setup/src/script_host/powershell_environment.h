#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "system/child_process.h"
#include "system/system_folders.h"

namespace vellumcrest {

// The variable through which the install script finds the bootstrapper again.
inline constexpr std::string_view kSetupExeVariable = "VELLUMCREST_SETUP_EXE";

// The variables that the PowerShell of a script run gets in place of the inherited ones of the
// same name: the system's folders (a user's own environment overrides the machine's, and the
// script, the upstream installers and PowerShell's module search all read them), its module
// folder alone on the module path, and the bootstrapper's path for the script's calls back.
std::vector<EnvironmentVariable> powershell_variables(const SystemFolders& folders, std::string_view setup_exe);

// Inherited variables that PowerShell does not get at all. Names compare without regard to case.
bool left_out_of_powershell(std::string_view name);

}  // namespace vellumcrest

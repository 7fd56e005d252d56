#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "system/child_process.h"
#include "system/system_folders.h"

namespace vellumcrest {

// The variable through which the install script finds the bootstrapper again.
inline constexpr std::string_view kSetupExeVariable = "VELLUMCREST_SETUP_EXE";

// PowerShell's environment is an allow-list: the elevated run, and through it the upstream
// installers and the agent runner, get nothing of the caller's environment but what Windows
// itself defines alike for every process. A user's own variables (a PATH with the user's folders
// first, a module cache path, runtime settings, proxies, profile folders) never reach it.
//
// The variables that PowerShell gets with values of the system's: its folders, a PATH of the
// system folders only, the default PATHEXT, System32's cmd.exe, Windows PowerShell's own module
// folder alone on the module path, the temporary folder, the profile folders of the account the
// run executes as, and the path of the bootstrapper's copy for the script's calls back when the
// run has one.
std::vector<EnvironmentVariable> powershell_variables(const SystemFolders& folders,
                                                      const std::optional<std::string>& setup_exe);

// Whether an inherited variable reaches PowerShell with its value: only the few that describe
// the machine and that Windows sets for every process. Names compare without regard to case.
bool inherited_by_powershell(std::string_view name);

}  // namespace vellumcrest

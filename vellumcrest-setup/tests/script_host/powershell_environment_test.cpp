#include "script_host/powershell_environment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace vellumcrest {
namespace {

const SystemFolders kFolders{
    .windows = "C:\\Windows",
    .system = "C:\\Windows\\System32",
    .program_files = "C:\\Program Files",
    .program_files_x86 = "C:\\Program Files (x86)",
    .common_program_files = "C:\\Program Files\\Common Files",
    .common_program_files_x86 = "C:\\Program Files (x86)\\Common Files",
    .program_data = "C:\\ProgramData",
    .temp = "C:\\Windows\\Temp",
    .modules = "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\Modules",
    .profile = "C:\\Users\\admin",
    .roaming_app_data = "C:\\Users\\admin\\AppData\\Roaming",
    .local_app_data = "C:\\Users\\admin\\AppData\\Local",
};

// What PowerShell gets for a variable of the caller's environment: the system's value, the
// caller's value unchanged, or nothing.
enum class Outcome { Replaced, Inherited, Dropped };

struct Case {
  std::string_view name;
  Outcome outcome;
  std::string_view value = {};  // for Replaced
};

Outcome outcome_of(std::string_view name, std::optional<std::string>& value) {
  const auto variables = powershell_variables(kFolders, "C:\\Program Files\\Setup\\setup.exe");
  const auto found = std::ranges::find(variables, name, &EnvironmentVariable::name);
  if (found != variables.end()) {
    value = found->value;
    return Outcome::Replaced;
  }
  return inherited_by_powershell(name) ? Outcome::Inherited : Outcome::Dropped;
}

// The whole allow-list, and a sample of what a user's side may set and must not pass.
TEST(PowershellEnvironment, GivesPowershellTheSystemsValuesAndTheMachinesOwnVariablesOnly) {
  const Case cases[] = {
      {"SystemRoot", Outcome::Replaced, "C:\\Windows"},
      {"windir", Outcome::Replaced, "C:\\Windows"},
      {"SystemDrive", Outcome::Replaced, "C:"},
      {"ComSpec", Outcome::Replaced, "C:\\Windows\\System32\\cmd.exe"},
      {"Path", Outcome::Replaced,
       "C:\\Windows\\System32;C:\\Windows;C:\\Windows\\System32\\Wbem;C:\\Windows\\System32\\WindowsPowerShell\\v1.0"},
      {"PATHEXT", Outcome::Replaced, ".COM;.EXE;.BAT;.CMD;.VBS;.VBE;.JS;.JSE;.WSF;.WSH;.MSC"},
      {"ProgramFiles", Outcome::Replaced, "C:\\Program Files"},
      {"ProgramW6432", Outcome::Replaced, "C:\\Program Files"},
      {"ProgramFiles(x86)", Outcome::Replaced, "C:\\Program Files (x86)"},
      {"CommonProgramFiles", Outcome::Replaced, "C:\\Program Files\\Common Files"},
      {"CommonProgramW6432", Outcome::Replaced, "C:\\Program Files\\Common Files"},
      {"CommonProgramFiles(x86)", Outcome::Replaced, "C:\\Program Files (x86)\\Common Files"},
      {"ProgramData", Outcome::Replaced, "C:\\ProgramData"},
      {"ALLUSERSPROFILE", Outcome::Replaced, "C:\\ProgramData"},
      {"PSModulePath", Outcome::Replaced, "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\Modules"},
      {"TEMP", Outcome::Replaced, "C:\\Windows\\Temp"},
      {"TMP", Outcome::Replaced, "C:\\Windows\\Temp"},
      {"VELLUMCREST_SETUP_EXE", Outcome::Replaced, "C:\\Program Files\\Setup\\setup.exe"},
      {"OS", Outcome::Inherited},
      {"PROCESSOR_ARCHITECTURE", Outcome::Inherited},
      {"processor_identifier", Outcome::Inherited},
      {"PROCESSOR_LEVEL", Outcome::Inherited},
      {"PROCESSOR_REVISION", Outcome::Inherited},
      {"NUMBER_OF_PROCESSORS", Outcome::Inherited},
      {"COMPUTERNAME", Outcome::Inherited},
      {"PSModuleAnalysisCachePath", Outcome::Dropped},
      {"COMPlus_ETWEnabled", Outcome::Dropped},
      {"DOTNET_STARTUP_HOOKS", Outcome::Dropped},
      {"COR_PROFILER_PATH_64", Outcome::Dropped},
      {"DOTNET_EnableWriteXorExecute", Outcome::Dropped},
      {"USERPROFILE", Outcome::Replaced, "C:\\Users\\admin"},
      {"APPDATA", Outcome::Replaced, "C:\\Users\\admin\\AppData\\Roaming"},
      {"LOCALAPPDATA", Outcome::Replaced, "C:\\Users\\admin\\AppData\\Local"},
      {"HOMEPATH", Outcome::Dropped},
      {"HTTPS_PROXY", Outcome::Dropped},
      {"http_proxy", Outcome::Dropped},
      {"NO_PROXY", Outcome::Dropped},
      {"USERNAME", Outcome::Dropped},
      {"PSExecutionPolicyPreference", Outcome::Dropped},
      {"VELLUMCREST_ENROLLMENT_TOKEN", Outcome::Dropped},
      {"=C:", Outcome::Dropped},
      {"OSX", Outcome::Dropped},
      {"", Outcome::Dropped},
  };
  for (const Case& c : cases) {
    std::optional<std::string> value;
    EXPECT_EQ(outcome_of(c.name, value), c.outcome) << c.name;
    if (c.outcome == Outcome::Replaced) {
      EXPECT_EQ(value, std::string(c.value)) << c.name;
    }
  }
}

TEST(PowershellEnvironment, LeavesOutTheSystemDriveOfARootWithoutOne) {
  SystemFolders folders = kFolders;
  folders.windows = "/tmp/root";
  const auto variables = powershell_variables(folders, "x");
  EXPECT_EQ(std::ranges::find(variables, "SystemDrive", &EnvironmentVariable::name), variables.end());
}

TEST(PowershellEnvironment, SetsEachVariableOnce) {
  auto variables = powershell_variables(kFolders, "x");
  std::ranges::sort(variables, {}, &EnvironmentVariable::name);
  EXPECT_EQ(std::ranges::adjacent_find(variables, {}, &EnvironmentVariable::name), variables.end());
}

// A run that calls nothing back gets no path to call, and an account without a profile folder
// gets no variable for it rather than an empty one.
TEST(PowershellEnvironment, LeavesOutWhatTheRunDoesNotHave) {
  SystemFolders folders = kFolders;
  folders.local_app_data.clear();
  const auto variables = powershell_variables(folders, std::nullopt);
  for (const char* name : {"VELLUMCREST_SETUP_EXE", "LOCALAPPDATA"}) {
    EXPECT_EQ(std::ranges::find(variables, name, &EnvironmentVariable::name), variables.end()) << name;
  }
  EXPECT_NE(std::ranges::find(variables, "APPDATA", &EnvironmentVariable::name), variables.end());
}

}  // namespace
}  // namespace vellumcrest

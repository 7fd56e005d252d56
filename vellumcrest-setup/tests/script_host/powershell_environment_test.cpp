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
};

// What PowerShell gets for an inherited variable: the system's value, nothing, or the
// inherited value itself.
enum class Outcome { Replaced, Dropped, Kept };

struct Case {
  std::string_view name;
  Outcome outcome;
  std::string_view value = {};  // for Replaced
};

Outcome outcome_of(std::string_view name, std::optional<std::string>& value) {
  const auto variables = powershell_variables(kFolders, "C:\\Users\\u\\Downloads\\setup.exe");
  const auto found = std::ranges::find(variables, name, &EnvironmentVariable::name);
  if (found != variables.end()) {
    value = found->value;
    return Outcome::Replaced;
  }
  return left_out_of_powershell(name) ? Outcome::Dropped : Outcome::Kept;
}

TEST(PowershellEnvironment, ReplacesTheFolderAndModuleVariablesDropsClrHooksAndKeepsTheRest) {
  const Case cases[] = {
      {"SystemRoot", Outcome::Replaced, "C:\\Windows"},
      {"windir", Outcome::Replaced, "C:\\Windows"},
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
      {"VELLUMCREST_SETUP_EXE", Outcome::Replaced, "C:\\Users\\u\\Downloads\\setup.exe"},
      {"DOTNET_STARTUP_HOOKS", Outcome::Dropped},
      {"COR_PROFILER_PATH_64", Outcome::Dropped},
      {"complus_gcname", Outcome::Dropped},
      {"Path", Outcome::Kept},
      {"USERNAME", Outcome::Kept},
      {"COMPUTERNAME", Outcome::Kept},
      {"PROCESSOR_ARCHITECTURE", Outcome::Kept},
      {"DOTNET_EnableWriteXorExecute", Outcome::Kept},
  };
  for (const Case& c : cases) {
    std::optional<std::string> value;
    EXPECT_EQ(outcome_of(c.name, value), c.outcome) << c.name;
    if (c.outcome == Outcome::Replaced) {
      EXPECT_EQ(value, std::string(c.value)) << c.name;
    }
  }
}

TEST(PowershellEnvironment, SetsEachVariableOnce) {
  auto variables = powershell_variables(kFolders, "x");
  std::ranges::sort(variables, {}, &EnvironmentVariable::name);
  EXPECT_EQ(std::ranges::adjacent_find(variables, {}, &EnvironmentVariable::name), variables.end());
}

}  // namespace
}  // namespace vellumcrest

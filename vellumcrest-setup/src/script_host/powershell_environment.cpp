#include "script_host/powershell_environment.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace vellumcrest {
namespace {

bool same_letters(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

// Inherited as they are: they describe the machine, name no file and load nothing.
constexpr std::array<std::string_view, 7> kInherited = {
    "OS",
    "PROCESSOR_ARCHITECTURE",
    "PROCESSOR_IDENTIFIER",
    "PROCESSOR_LEVEL",
    "PROCESSOR_REVISION",
    "NUMBER_OF_PROCESSORS",
    "COMPUTERNAME",
};

// Windows' own default.
constexpr std::string_view kDefaultPathExtensions = ".COM;.EXE;.BAT;.CMD;.VBS;.VBE;.JS;.JSE;.WSF;.WSH;.MSC";

std::string below(const std::string& folder, std::string_view name) {
  std::string path = folder;
  if (!path.empty() && !path.ends_with('\\') && !path.ends_with('/')) path += '\\';
  path += name;
  return path;
}

}  // namespace

std::vector<EnvironmentVariable> powershell_variables(const SystemFolders& folders,
                                                      const std::optional<std::string>& setup_exe) {
  const std::string& system = folders.system;
  std::vector<EnvironmentVariable> variables = {
      {"SystemRoot", folders.windows},
      {"windir", folders.windows},
      {"ComSpec", below(system, "cmd.exe")},
      // What the script starts goes by its full path; a bare name that a program of an
      // installer runs finds the system's programs only.
      {"Path", system + ";" + folders.windows + ";" + below(system, "Wbem") + ";" +
                   below(system, "WindowsPowerShell\\v1.0")},
      {"PATHEXT", std::string(kDefaultPathExtensions)},
      {"ProgramFiles", folders.program_files},
      {"ProgramW6432", folders.program_files},
      {"ProgramFiles(x86)", folders.program_files_x86},
      {"CommonProgramFiles", folders.common_program_files},
      {"CommonProgramW6432", folders.common_program_files},
      {"CommonProgramFiles(x86)", folders.common_program_files_x86},
      {"ProgramData", folders.program_data},
      {"ALLUSERSPROFILE", folders.program_data},
      // A module of the user's that exports a command the script calls would otherwise run
      // elevated in its place.
      {"PSModulePath", folders.modules},
      // The script gives each run a folder of its own in its protected data folder; until then
      // the system's.
      {"TEMP", folders.temp},
      {"TMP", folders.temp},
  };
  // Installers that look for a home folder (Go's os.UserHomeDir, for one) fail without them.
  const EnvironmentVariable profile[] = {
      {"USERPROFILE", folders.profile},
      {"APPDATA", folders.roaming_app_data},
      {"LOCALAPPDATA", folders.local_app_data},
  };
  for (const EnvironmentVariable& folder : profile) {
    if (!folder.value.empty()) variables.push_back(folder);
  }
  if (setup_exe) variables.push_back({std::string(kSetupExeVariable), *setup_exe});
  // The drive of the system root, as Windows sets it ("C:").
  if (folders.windows.size() >= 2 && folders.windows[1] == ':') {
    variables.push_back({"SystemDrive", folders.windows.substr(0, 2)});
  }
  return variables;
}

bool inherited_by_powershell(std::string_view name) {
  return std::ranges::any_of(kInherited, [name](std::string_view known) { return same_letters(name, known); });
}

}  // namespace vellumcrest

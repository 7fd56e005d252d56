#include "script_host/powershell_environment.h"

#include "script_host/clr_variables.h"

namespace vellumcrest {

std::vector<EnvironmentVariable> powershell_variables(const SystemFolders& folders, std::string_view setup_exe) {
  return {
      {"SystemRoot", folders.windows},
      {"windir", folders.windows},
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
      {"TEMP", folders.temp},
      {"TMP", folders.temp},
      {std::string(kSetupExeVariable), std::string(setup_exe)},
  };
}

bool left_out_of_powershell(std::string_view name) { return loads_code_into_the_clr(name); }

}  // namespace vellumcrest

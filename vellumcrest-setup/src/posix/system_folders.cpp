#include "system/system_folders.h"

#include "system/child_process.h"

namespace vellumcrest {
namespace {

std::string below(const std::string& root, std::string_view name) {
  std::string path = root;
  if (!path.empty() && !path.ends_with('/')) path += '/';
  path += name;
  return path;
}

}  // namespace

Result<SystemFolders> system_folders() {
  const std::string root = environment_variable("SystemRoot").value_or("/");
  SystemFolders folders;
  folders.windows = root;
  folders.system = below(root, "System32");
  folders.program_files = below(root, "Program Files");
  folders.program_files_x86 = below(root, "Program Files (x86)");
  folders.common_program_files = below(folders.program_files, "Common Files");
  folders.common_program_files_x86 = below(folders.program_files_x86, "Common Files");
  folders.program_data = below(root, "ProgramData");
  folders.temp = below(root, "Temp");
  folders.modules = below(folders.system, "WindowsPowerShell/v1.0/Modules");
  folders.profile = below(root, "Users/setup");
  folders.roaming_app_data = below(folders.profile, "AppData/Roaming");
  folders.local_app_data = below(folders.profile, "AppData/Local");
  return folders;
}

}  // namespace vellumcrest

#include "script_host/powershell_command.h"

namespace vellumcrest {

std::string powershell_path(std::optional<std::string_view> system_root) {
  constexpr std::string_view relative = "System32/WindowsPowerShell/v1.0/powershell.exe";
  const std::string_view root = system_root.value_or("C:\\Windows");
  std::string path(root);
  // An empty root joins to the relative path alone.
  if (!root.empty() && !root.ends_with('\\') && !root.ends_with('/')) path += '\\';
  path += relative;
  return path;
}

std::vector<std::string> powershell_arguments() {
  // The execution policy is set for this process only: the default on client editions,
  // Restricted, would refuse the script modules that the system's own commands load, and a
  // policy set by Group Policy still wins, as its administrator means it to.
  return {"-NoLogo",           "-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-OutputFormat",
          "Text",              "-Command",   std::string(kBootstrapCommand)};
}

}  // namespace vellumcrest

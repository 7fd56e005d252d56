#include "script_host/script_runner.h"

#include <chrono>
#include <optional>
#include <system_error>

#include "base/wtf8.h"
#include "script_host/embedded_script.h"
#include "script_host/powershell_command.h"
#include "script_host/powershell_environment.h"
#include "script_host/request_envelope.h"
#include "script_host/stream_reader.h"
#include "system/child_process.h"
#include "system/own_executable.h"
#include "system/protected_copy.h"
#include "system/system_folders.h"
#include "system/system_root.h"

namespace vellumcrest {
namespace {

// How long the output of an ended PowerShell may stay open before the reads stop.
constexpr std::chrono::seconds kOutputGracePeriod(3);

bool calls_back(const nlohmann::json& request) {
  const auto action = request.find("action");
  return action != request.end() && action->is_string() && action->get_ref<const std::string&>() == "install";
}

}  // namespace

Result<std::int32_t> run_script(nlohmann::json request, ProgressSender sink) {
  Result<std::string> script = install_script();
  if (!script) return std::unexpected(script.error());
  return run_filled_script(std::move(*script), std::move(request), std::move(sink));
}

Result<std::int32_t> run_filled_script(std::string filled_script, nlohmann::json request, ProgressSender sink) {
  ChildProcessLaunch launch;
  launch.program = powershell_path(system_root());
  launch.arguments = powershell_arguments();

  // Nothing of the user's side chooses where the elevated script reads, writes or loads from:
  // the folders are the system's, and the working folder is System32 rather than wherever
  // the installer was started.
  Result<SystemFolders> folders = system_folders();
  if (!folders) return std::unexpected(folders.error().context("finding the system folders"));
  // Only an install calls the bootstrapper back (the removal copy, the agent runner), and then
  // only into a copy that no user can reach: every path to the installer's own file runs through
  // names that the user's side made. PowerShell holds the copy too until it ends.
  Result<HeldExecutable> own_file = hold_own_executable_file();
  if (!own_file) return std::unexpected(own_file.error());
  std::optional<ProtectedCopy> copy;
  if (calls_back(request)) {
    Result<ProtectedCopy> made = make_protected_copy(*own_file, *folders);
    if (!made) return std::unexpected(made.error().context("copying the setup executable for the script"));
    copy.emplace(std::move(*made));
    launch.held_for_child = copy->file_for_child();
  }
  launch.variables = powershell_variables(*folders, copy ? std::optional(os_to_wtf8(copy->path())) : std::nullopt);
  // An install may read the agents' archives from beside the installer (never run them there).
  request = with_installer_folder(std::move(request), os_to_wtf8(own_file->final_path()));
  launch.leave_out = [](std::string_view name) { return !inherited_by_powershell(name); };
  launch.working_directory = folders->system;
  launch.without_window = true;

  Result<ChildProcess> powershell = start_child_process(launch);
  if (!powershell) return std::unexpected(powershell.error().context("starting Windows PowerShell 5.1"));

  // A write fails only once PowerShell has closed its input: it has ended, or is ending, without
  // the envelope. One that ends so on purpose (held to the constrained language) has said why on
  // its output and chosen its exit code, so both are read as for any run; only a PowerShell that
  // would pass for a success without its request ends the run with the write's error.
  std::optional<Error> unwritten;
  {
    Result<std::string> envelope = build_envelope(filled_script, std::move(request));
    filled_script = std::string();
    if (!envelope) return std::unexpected(envelope.error());
    if (Result<void> written = powershell->write_input(*envelope); !written) unwritten = written.error();
  }
  powershell->close_input();  // lets ReadToEnd return

  // Each stream is read on a thread of its own, so that this thread can wait for PowerShell
  // alongside the reads.
  std::optional<StreamReader> output_reader;
  std::optional<StreamReader> error_reader;
  try {
    output_reader.emplace(powershell->take_output(), sink.clone());
    error_reader.emplace(powershell->take_error(), sink.clone());
  } catch (const std::system_error& e) {
    return std::unexpected(Error(e.code().message()).context("starting the output readers"));
  }

  Result<std::int32_t> exit_code = powershell->wait();
  // On every way out the readers are joined as they go out of scope, a read still under way
  // cancelled first; so every line read is sent before the worker's final event.
  if (!exit_code) return std::unexpected(exit_code.error());

  // Everything PowerShell wrote is in the pipes now. A process it left behind that holds them
  // open (an agent's installer can leave one running) would keep the reads going for as long as
  // it lives; after a grace period the reads stop and the run ends with what they got.
  const auto deadline = std::chrono::steady_clock::now() + kOutputGracePeriod;
  output_reader->wait_until_ended(deadline);
  error_reader->wait_until_ended(deadline);
  if (unwritten && *exit_code == 0) return std::unexpected(*unwritten);
  return *exit_code;
}

}  // namespace vellumcrest

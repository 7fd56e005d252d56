#include "windows_app/win32_setup_system.h"

#include <windows.h>

#include <system_error>
#include <thread>

#include "base/version.h"
#include "run_modes/progress_consumer.h"
#include "run_modes/relaunch_parameters.h"
#include "script_host/setup_worker.h"
#include "system/own_executable.h"
#include "system/service_status.h"
#include "windows/elevation.h"
#include "windows/running_image_file.h"
#include "windows/wide_text.h"
#include "windows_app/progress_window.h"
#include "windows_app/user_output.h"

namespace vellumcrest {

bool Win32SetupSystem::is_elevated() { return is_process_elevated(); }

Result<int> Win32SetupSystem::relaunch_elevated() {
  // The same arguments, after the program path; they are checked before anything is started.
  const std::span<const OsString> arguments(process_arguments_);
  const auto parameters = relaunch_parameters(arguments.empty() ? arguments : arguments.subspan(1));
  if (!parameters) return std::unexpected(parameters.error());
  return vellumcrest::relaunch_elevated(*parameters);
}

Result<void> Win32SetupSystem::hold_own_executable() {
  if (own_file_) return {};
  // Shared for reading only: no rename, no replacement, no write while we hold it; a rename of a
  // folder above it fails too. Reads, and starting it again, still work.
  Result<UniqueHandle> file = open_running_image_file();
  if (!file) return std::unexpected(file.error());
  own_file_ = std::move(*file);
  return {};
}

Result<ImageView> Win32SetupSystem::open_own_executable() {
  if (own_file_) return open_image_file(own_file_.get());
  const auto own = own_executable_path();
  if (!own) return std::unexpected(own.error());
  return open_image_file(*own);
}

bool Win32SetupSystem::confirm(const std::string& text) {
  return MessageBoxW(nullptr, widen(text).c_str(), widen(kProductTitle).c_str(), MB_OKCANCEL | MB_ICONINFORMATION) ==
         IDOK;
}

void Win32SetupSystem::start_worker(nlohmann::json request, ProgressSender sender) {
  try {
    worker_ = std::thread(run_setup_worker, std::move(request), std::move(sender));
  } catch (const std::system_error&) {
    // No thread: the sending end is gone with the failed start, so the consumer sees a run
    // that ended without a result and reports it.
  }
}

void Win32SetupSystem::join_worker() {
  if (worker_.joinable()) worker_.join();
}

Result<int> Win32SetupSystem::show_progress_window(AgentKind kind, ProgressReceiver receiver) {
  return run_progress_window(kind, std::move(receiver));
}

Result<int> Win32SetupSystem::consume_in_console(ProgressReceiver receiver, bool console) {
  return consume_progress(std::move(receiver), Presentation{.quiet_or_console = true, .console = console},
                          [](std::string_view text) { return write_std_handle(STD_OUTPUT_HANDLE, text); });
}

Result<ServiceStatus> Win32SetupSystem::query_service_status(std::string_view service_name) {
  return vellumcrest::query_service_status(service_name);
}

}  // namespace vellumcrest

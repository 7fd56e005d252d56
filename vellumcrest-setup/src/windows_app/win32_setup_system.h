#pragma once

#include <span>
#include <thread>
#include <vector>

#include "base/wtf8.h"
#include "run_modes/setup_driver.h"
#include "windows/unique_handle.h"

namespace vellumcrest {

// The driver's system services on Windows: token elevation and the "runas" relaunch, the
// executable's file held open, the confirmation message box, the worker thread, the progress
// window, the console and the service manager.
class Win32SetupSystem : public SetupSystem {
 public:
  explicit Win32SetupSystem(std::span<const OsString> process_arguments)
      : process_arguments_(process_arguments.begin(), process_arguments.end()) {}

  bool is_elevated() override;
  Result<int> relaunch_elevated() override;
  Result<void> hold_own_executable() override;
  Result<ImageView> open_own_executable() override;
  bool confirm(const std::string& text) override;
  void start_worker(nlohmann::json request, ProgressSender sender) override;
  void join_worker() override;
  Result<int> show_progress_window(AgentKind kind, ProgressReceiver receiver) override;
  Result<int> consume_in_console(ProgressReceiver receiver, bool console) override;
  Result<ServiceStatus> query_service_status(std::string_view service_name) override;

  // True when the worker was started and not joined: the run ended before the script did.
  bool worker_left_running() const { return worker_.joinable(); }

 private:
  std::vector<OsString> process_arguments_;
  UniqueHandle own_file_;
  std::thread worker_;
};

}  // namespace vellumcrest

#pragma once

#include <span>
#include <vector>

#include "setup_driver.h"
#include "wtf8.h"

namespace vellumcrest {

// The driver's system services on Windows: token elevation and the "runas" relaunch, the
// confirmation message box, the worker thread, the progress window and the console.
class Win32SetupSystem : public SetupSystem {
 public:
  explicit Win32SetupSystem(std::span<const OsString> process_arguments)
      : process_arguments_(process_arguments.begin(), process_arguments.end()) {}

  bool is_elevated() override;
  Result<int> relaunch_elevated() override;
  bool confirm(const std::string& text) override;
  void start_worker(nlohmann::json request, ProgressSender sender) override;
  Result<int> show_progress_window(AgentKind kind, ProgressReceiver receiver) override;
  Result<int> consume_in_console(ProgressReceiver receiver, bool console) override;

 private:
  std::vector<OsString> process_arguments_;
};

}  // namespace vellumcrest

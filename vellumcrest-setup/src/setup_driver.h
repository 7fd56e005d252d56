#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "error.h"
#include "progress_channel.h"
#include "run_mode.h"
#include "run_plan.h"

namespace vellumcrest {

// The system services a script run needs, so that the driver's order of steps can be tested
// without Windows.
class SetupSystem {
 public:
  virtual ~SetupSystem() = default;
  virtual bool is_elevated() = 0;
  // Runs an elevated copy of this process with the same arguments; its exit code.
  virtual Result<int> relaunch_elevated() = 0;
  // The confirmation message box; true only for OK.
  virtual bool confirm(const std::string& text) = 0;
  // Runs the script for `request` on a new thread that is never joined.
  virtual void start_worker(nlohmann::json request, ProgressSender sender) = 0;
  virtual Result<int> show_progress_window(AgentKind kind, ProgressReceiver receiver) = 0;
  // Console and quiet presentation: the main thread consumes the events itself.
  virtual Result<int> consume_in_console(ProgressReceiver receiver, bool console) = 0;
};

// The common steps of install, uninstall, activate and watch once the plan is settled:
// elevate (or hand over to an elevated copy), confirm, start the worker, present the run.
Result<int> run_script_plan(RunPlan plan, Presentation presentation, SetupSystem& system);

}  // namespace vellumcrest

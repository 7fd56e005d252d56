#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "run_modes/presentation.h"
#include "run_modes/run_plan.h"
#include "script_host/progress_channel.h"
#include "system/image_file.h"
#include "system/service_status.h"

namespace vellumcrest {

// The system services a script run needs, so that the driver's order of steps can be tested
// without Windows.
class SetupSystem {
 public:
  virtual ~SetupSystem() = default;
  virtual bool is_elevated() = 0;
  // Runs an elevated copy of this process with the same arguments; its exit code.
  virtual Result<int> relaunch_elevated() = 0;
  // Keeps this executable's file open until the process ends, so that what the run reads of it
  // (the profile, and the copy the script calls back into) is the running image itself. Fails,
  // holding nothing, when the file at that path is not the one the running image was loaded
  // from.
  virtual Result<void> hold_own_executable() = 0;
  // This executable's file for the tag library: through the hold once there is one, else by
  // the path the system reports.
  virtual Result<ImageView> open_own_executable() = 0;
  // The confirmation message box; true only for OK.
  virtual bool confirm(const std::string& text) = 0;
  // Runs the script for `request` on a new thread, which the system owns until join_worker.
  virtual void start_worker(nlohmann::json request, ProgressSender sender) = 0;
  // Waits for the worker's thread to end.
  virtual void join_worker() = 0;
  // Returns an exit code only once the run has finished; an error otherwise (the window could
  // not be created, or went before the end), when the worker may still be running the script.
  virtual Result<int> show_progress_window(AgentKind kind, ProgressReceiver receiver) = 0;
  // Console and quiet presentation: the main thread consumes the events itself.
  virtual Result<int> consume_in_console(ProgressReceiver receiver, bool console) = 0;
  // The service manager's answer for one service (system/service_status.h).
  virtual Result<ServiceStatus> query_service_status(std::string_view service_name) = 0;
};

// Settles the plan of a run; an install reads it from system.open_own_executable().
using PlanMaker = std::function<Result<RunPlan>(SetupSystem& system)>;

// The steps of install, uninstall, activate and watch: make the plan, elevate (or hand over to
// an elevated copy), confirm, start the worker, present the run and join the worker. An
// elevated run holds its executable's file before it makes the plan, so that what it reads and
// later copies is the running image itself. Only a progress window that fails leaves the
// worker running; the caller then ends the process without waiting for it.
Result<int> run_script_plan(const PlanMaker& make_plan, Presentation presentation, SetupSystem& system);

}  // namespace vellumcrest

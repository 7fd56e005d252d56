#include "run_modes/setup_driver.h"

namespace vellumcrest {

Result<int> run_script_plan(const PlanMaker& make_plan, Presentation presentation, SetupSystem& system) {
  const bool elevated = system.is_elevated();
  // Before anything reads the file: between the start and the hold, the file at the
  // executable's path can have been swapped for another one.
  if (elevated) {
    if (Result<void> held = system.hold_own_executable(); !held) return std::unexpected(held.error());
  }
  Result<RunPlan> plan = make_plan(system);
  if (!plan) return std::unexpected(plan.error());
  // Everything so far needed no administrator rights; the copy repeats it all.
  if (!elevated) return system.relaunch_elevated();

  if (!presentation.quiet_or_console && !plan->confirmation.empty() && !system.confirm(plan->confirmation)) {
    return 0;
  }

  auto [sender, receiver] = make_progress_channel();
  system.start_worker(std::move(plan->request), std::move(sender));

  // The consumers return once Finished has come, or every sending end has gone: either way the
  // worker is past its last send, so the join does not wait.
  if (presentation.quiet_or_console) {
    Result<int> result = system.consume_in_console(std::move(receiver), presentation.console);
    system.join_worker();
    return result;
  }
  Result<int> result = system.show_progress_window(plan->kind, std::move(receiver));
  // A window that failed did not see the run end: the worker may still be running the script.
  if (result) system.join_worker();
  return result;
}

}  // namespace vellumcrest

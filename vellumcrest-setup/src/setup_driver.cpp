#include "setup_driver.h"

namespace vellumcrest {

Result<int> run_script_plan(RunPlan plan, Presentation presentation, SetupSystem& system) {
  // Everything before this point needed no administrator rights; the copy repeats it all.
  if (!system.is_elevated()) return system.relaunch_elevated();

  if (!presentation.quiet_or_console && !plan.confirmation.empty() && !system.confirm(plan.confirmation)) {
    return 0;
  }

  auto [sender, receiver] = make_progress_channel();
  system.start_worker(std::move(plan.request), std::move(sender));

  if (presentation.quiet_or_console) return system.consume_in_console(std::move(receiver), presentation.console);
  return system.show_progress_window(plan.kind, std::move(receiver));
}

}  // namespace vellumcrest

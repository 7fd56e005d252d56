#include "run_modes/setup_run_modes.h"

#include "agent_kinds/agent_kinds.h"
#include "run_modes/self_copy.h"
#include "run_modes/watch_decision.h"

namespace vellumcrest {

Result<int> SetupRunModes::write_uninstaller(const OsString& target, Presentation) {
  // The copy becomes what the SYSTEM tasks run: it is made only from the running image's own
  // file, read through the hold that checked it.
  if (Result<void> held = system_.hold_own_executable(); !held) return std::unexpected(held.error());
  const auto own = system_.open_own_executable();
  if (!own) return std::unexpected(own.error());
  return write_removal_copy(*own, target);
}

Result<int> SetupRunModes::extract_runner(const OsString& target, Presentation) {
  return write_agent_runner(target);
}

Result<int> SetupRunModes::uninstall(std::string_view agent_key, bool purge, Presentation presentation) {
  return run_script_plan([&](SetupSystem&) { return plan_uninstall(agent_key, purge); }, presentation, system_);
}

Result<int> SetupRunModes::activate(std::string_view agent_key, Presentation presentation) {
  return run_script_plan([&](SetupSystem&) { return plan_activate(agent_key); }, presentation, system_);
}

Result<int> SetupRunModes::watch(std::string_view agent_key, Presentation presentation) {
  const auto kind = parse_agent_kind(agent_key);
  // Before elevation: reading a service's status needs no administrator rights, and a minute
  // with nothing to do ends here. Anything else, the kind's refusal too, goes the driver's way.
  if (kind && accepts_watch(*kind)) {
    const auto status = system_.query_service_status(agent_kind_service_name(*kind));
    if (decide_watch(*kind, status) == WatchDecision::NothingToDo) return 0;
  }
  return run_script_plan([&](SetupSystem&) { return plan_watch(agent_key); }, presentation, system_);
}

Result<int> SetupRunModes::install(const InstallOptions& options, Presentation presentation) {
  return run_script_plan(
      [&options](SetupSystem& system) -> Result<RunPlan> {
        // The view stays open only while the profile is read from it.
        const auto image = system.open_own_executable();
        if (!image) return std::unexpected(image.error());
        return plan_install(image->bytes(), options);
      },
      presentation, system_);
}

}  // namespace vellumcrest

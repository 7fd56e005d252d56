#include "setup_run_modes.h"

#include "image_file.h"
#include "own_executable.h"
#include "self_copy.h"

namespace vellumcrest {

Result<int> SetupRunModes::write_uninstaller(const OsString& target, Presentation) {
  const auto own = own_executable_path();
  if (!own) return std::unexpected(own.error());
  return write_removal_copy(*own, target);
}

Result<int> SetupRunModes::extract_runner(const OsString& target, Presentation) {
  return write_agent_runner(target);
}

Result<int> SetupRunModes::uninstall(std::string_view agent_key, bool purge, Presentation presentation) {
  return run(plan_uninstall(agent_key, purge), presentation);
}

Result<int> SetupRunModes::activate(std::string_view agent_key, Presentation presentation) {
  return run(plan_activate(agent_key), presentation);
}

Result<int> SetupRunModes::watch(std::string_view agent_key, Presentation presentation) {
  return run(plan_watch(agent_key), presentation);
}

Result<int> SetupRunModes::install(Presentation presentation) {
  const auto own = own_executable_path();
  if (!own) return std::unexpected(own.error());
  Result<RunPlan> plan = [&]() -> Result<RunPlan> {
    // The file stays open only while the profile is read from it.
    const auto image = open_image_file(*own);
    if (!image) return std::unexpected(image.error());
    return plan_install(image->bytes());
  }();
  return run(std::move(plan), presentation);
}

Result<int> SetupRunModes::run(Result<RunPlan> plan, Presentation presentation) {
  if (!plan) return std::unexpected(plan.error());
  return run_script_plan(std::move(*plan), presentation, system_);
}

}  // namespace vellumcrest

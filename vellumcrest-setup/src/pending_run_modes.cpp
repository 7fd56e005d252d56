/*
 * Answers each run mode with an error and does no work. The modes that take an agent key check it
 * first, so the message tells an unknown key from a mode that is not available.
 */
#include "pending_run_modes.h"

#include "vc-installer/agent_kind.h"

namespace vellumcrest {
namespace {

Result<int> not_built(std::string_view run_mode) {
  return std::unexpected(Error(std::string(run_mode) + " is not available in this build"));
}

// The order matters: a wrong key must win over the general answer. The key itself stays out of the
// message.
Result<int> check_kind_then(std::string_view agent_key, std::string_view run_mode) {
  if (!parse_agent_kind(agent_key)) return std::unexpected(Error("unknown agent kind"));
  return not_built(run_mode);
}

}  // namespace

Result<int> PendingRunModes::write_uninstaller(const std::filesystem::path&, Presentation) {
  return not_built("writing the removal copy");
}
Result<int> PendingRunModes::extract_runner(const std::filesystem::path&, Presentation) {
  return not_built("writing the agent runner");
}
// The purge flag is left unnamed because it does not change the answer.
Result<int> PendingRunModes::uninstall(std::string_view agent_key, bool, Presentation) {
  return check_kind_then(agent_key, "uninstall");
}
Result<int> PendingRunModes::activate(std::string_view agent_key, Presentation) {
  return check_kind_then(agent_key, "activation");
}
Result<int> PendingRunModes::watch(std::string_view agent_key, Presentation) {
  return check_kind_then(agent_key, "watch");
}
Result<int> PendingRunModes::install(Presentation) { return not_built("installation"); }

}  // namespace vellumcrest

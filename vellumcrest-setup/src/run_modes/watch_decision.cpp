#include "run_modes/watch_decision.h"

#include "agent_kinds/agent_kinds.h"

namespace vellumcrest {

WatchDecision decide_watch(AgentKind kind, const Result<ServiceStatus>& status) {
  const std::chrono::seconds limit = watch_limit(kind);
  if (limit == std::chrono::seconds::zero()) return WatchDecision::NothingToDo;
  if (!status) return WatchDecision::RunScript;
  // The script's own rule: a start with no process, or whose process has gone, is left alone.
  const bool stuck = status->state == ServiceState::StartPending && status->starting_process_age &&
                     *status->starting_process_age > limit;
  return stuck ? WatchDecision::RunScript : WatchDecision::NothingToDo;
}

}  // namespace vellumcrest

#include "run_modes/watch_decision.h"

#include <gtest/gtest.h>

namespace vellumcrest {
namespace {

using std::chrono::milliseconds;
using std::chrono::minutes;

TEST(WatchDecision, OnlyAStartWaitingLongerThanTheLimitNeedsTheScript) {
  struct Case {
    const char* name;
    AgentKind kind;
    Result<ServiceStatus> status;
    WatchDecision expected;
  };
  const auto starting_for = [](milliseconds age) { return ServiceStatus{ServiceState::StartPending, age}; };
  const Case cases[] = {
      {"no service", AgentKind::Vector, ServiceStatus{}, WatchDecision::NothingToDo},
      {"stopped", AgentKind::Vector, ServiceStatus{ServiceState::Stopped, std::nullopt}, WatchDecision::NothingToDo},
      {"running", AgentKind::Vector, ServiceStatus{ServiceState::Running, std::nullopt}, WatchDecision::NothingToDo},
      {"stopping", AgentKind::Vector, ServiceStatus{ServiceState::StopPending, std::nullopt}, WatchDecision::NothingToDo},
      {"starting for a minute", AgentKind::Vector, starting_for(minutes(1)), WatchDecision::NothingToDo},
      {"starting for exactly two minutes", AgentKind::Vector, starting_for(minutes(2)), WatchDecision::NothingToDo},
      {"starting for two minutes and a moment", AgentKind::Vector, starting_for(minutes(2) + milliseconds(1)),
       WatchDecision::RunScript},
      {"starting for an hour", AgentKind::Vector, starting_for(minutes(60)), WatchDecision::RunScript},
      {"starting without a process", AgentKind::Vector, ServiceStatus{ServiceState::StartPending, std::nullopt},
       WatchDecision::NothingToDo},
      {"the service manager could not be asked", AgentKind::Vector,
       std::unexpected(Error("connecting to the service manager")), WatchDecision::RunScript},
      {"a kind without a watchdog, starting for an hour", AgentKind::Telegraf, starting_for(minutes(60)),
       WatchDecision::NothingToDo},
      {"a kind without a watchdog, unasked", AgentKind::Alloy, std::unexpected(Error("unreachable")),
       WatchDecision::NothingToDo},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decide_watch(c.kind, c.status), c.expected);
  }
}

}  // namespace
}  // namespace vellumcrest

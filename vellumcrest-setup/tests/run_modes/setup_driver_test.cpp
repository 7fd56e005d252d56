#include "run_modes/setup_driver.h"

#include "run_modes/setup_run_modes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vellumcrest {
namespace {

// Records the steps the driver takes; the worker it "starts" sends what the test asks for.
struct FakeSystem : SetupSystem {
  bool elevated = true;
  bool answer_ok = true;
  std::vector<ProgressEvent> worker_events{ProgressEvent::line("working"), ProgressEvent::finished(0)};
  Result<int> relaunch_result = 7;
  Result<void> hold_result;
  Result<int> window_result = 0;
  Result<ServiceStatus> service_status = ServiceStatus{};

  std::vector<std::string> steps;
  nlohmann::json started_request;

  bool is_elevated() override {
    steps.push_back("elevation query");
    return elevated;
  }
  Result<int> relaunch_elevated() override {
    steps.push_back("relaunch");
    return relaunch_result;
  }
  Result<void> hold_own_executable() override {
    steps.push_back("hold");
    return hold_result;
  }
  Result<ImageView> open_own_executable() override {
    steps.push_back("read");
    return std::unexpected(Error("not read in these tests"));
  }
  bool confirm(const std::string& text) override {
    steps.push_back("confirm: " + text);
    return answer_ok;
  }
  void start_worker(nlohmann::json request, ProgressSender sender) override {
    steps.push_back("worker");
    started_request = std::move(request);
    for (const ProgressEvent& event : worker_events) sender.send(event);
  }
  void join_worker() override { steps.push_back("join"); }
  Result<int> show_progress_window(AgentKind kind, ProgressReceiver) override {
    steps.push_back("window " + std::string(agent_kind_key(kind)));
    return window_result;
  }
  Result<int> consume_in_console(ProgressReceiver receiver, bool console) override {
    steps.push_back(console ? "console" : "quiet");
    while (auto event = receiver.receive()) {
      if (const auto* finished = std::get_if<ProgressEvent::Finished>(&event->kind)) return finished->exit_code;
    }
    return std::unexpected(Error("setup worker ended without a result"));
  }
  Result<ServiceStatus> query_service_status(std::string_view service_name) override {
    steps.push_back("service query: " + std::string(service_name));
    return service_status;
  }
};

RunPlan uninstall_plan() {
  return RunPlan{AgentKind::Vector, {{"action", "uninstall"}, {"agent", "vector"}, {"purge", false}}, "Remove Vector?"};
}

// A plan maker that records when the driver asks for the plan.
PlanMaker plan_of(Result<RunPlan> plan) {
  return [plan](SetupSystem& system) {
    static_cast<FakeSystem&>(system).steps.push_back("plan");
    return plan;
  };
}

const Presentation kWindow{false, false};
const Presentation kQuiet{true, false};
const Presentation kConsole{true, true};

TEST(SetupDriver, NotElevatedHandsOverToTheElevatedCopyAndNothingElse) {
  for (Presentation presentation : {kWindow, kQuiet}) {
    FakeSystem system;
    system.elevated = false;
    EXPECT_EQ(run_script_plan(plan_of(uninstall_plan()), presentation, system), 7);
    EXPECT_EQ(system.steps, (std::vector<std::string>{"elevation query", "plan", "relaunch"}));
  }
  FakeSystem system;
  system.elevated = false;
  system.relaunch_result = std::unexpected(Error("unsupported elevation argument"));
  EXPECT_EQ(run_script_plan(plan_of(uninstall_plan()), kQuiet, system).error().text(), "unsupported elevation argument");
}

TEST(SetupDriver, WindowPresentationConfirmsThenShowsTheWindow) {
  FakeSystem system;
  system.window_result = 3;
  EXPECT_EQ(run_script_plan(plan_of(uninstall_plan()), kWindow, system), 3);
  EXPECT_EQ(system.steps, (std::vector<std::string>{"elevation query", "hold", "plan", "confirm: Remove Vector?", "worker",
                                                     "window vector", "join"}));
  EXPECT_EQ(system.started_request, uninstall_plan().request);
}

TEST(SetupDriver, AWindowThatFailsLeavesTheWorkerUnjoined) {
  // The worker may be anywhere in its run; joining would wait for the whole script.
  FakeSystem system;
  system.window_result = std::unexpected(Error("creating setup window"));
  EXPECT_EQ(run_script_plan(plan_of(uninstall_plan()), kWindow, system).error().text(), "creating setup window");
  EXPECT_EQ(system.steps,
            (std::vector<std::string>{"elevation query", "hold", "plan", "confirm: Remove Vector?", "worker", "window vector"}));
}

TEST(SetupDriver, AnElevatedRunWhoseFileCannotBeHeldOrIsNotTheRunningImageReadsNothingAndAsksNothing) {
  for (const char* refusal : {"holding the setup executable open", "the setup file was moved or replaced after it started"}) {
    for (Presentation presentation : {kWindow, kQuiet}) {
      FakeSystem system;
      system.hold_result = std::unexpected(Error(refusal));
      EXPECT_EQ(run_script_plan(plan_of(uninstall_plan()), presentation, system).error().text(), refusal);
      EXPECT_EQ(system.steps, (std::vector<std::string>{"elevation query", "hold"}));
    }
  }
}

TEST(SetupDriver, APlanThatFailsEndsTheRunBeforeElevationOrConfirmation) {
  for (bool elevated : {false, true}) {
    FakeSystem system;
    system.elevated = elevated;
    EXPECT_EQ(run_script_plan(plan_of(std::unexpected(Error("unknown agent kind"))), kWindow, system).error().text(),
              "unknown agent kind");
    const std::vector<std::string> expected =
        elevated ? std::vector<std::string>{"elevation query", "hold", "plan"} : std::vector<std::string>{"elevation query", "plan"};
    EXPECT_EQ(system.steps, expected);
  }
}

TEST(SetupDriver, DeclinedConfirmationEndsWithZeroAndStartsNothing) {
  FakeSystem system;
  system.answer_ok = false;
  EXPECT_EQ(run_script_plan(plan_of(uninstall_plan()), kWindow, system), 0);
  EXPECT_EQ(system.steps, (std::vector<std::string>{"elevation query", "hold", "plan", "confirm: Remove Vector?"}));
}

TEST(SetupDriver, NoConfirmationWithoutTextOrInQuietAndConsoleRuns) {
  RunPlan watch{AgentKind::Vector, {{"action", "watch"}, {"agent", "vector"}}, ""};
  FakeSystem window_system;
  EXPECT_EQ(run_script_plan(plan_of(watch), kWindow, window_system), 0);
  EXPECT_EQ(window_system.steps,
            (std::vector<std::string>{"elevation query", "hold", "plan", "worker", "window vector", "join"}));

  for (auto [presentation, consumer] : {std::pair{kQuiet, "quiet"}, std::pair{kConsole, "console"}}) {
    FakeSystem system;
    system.worker_events = {ProgressEvent::finished(3)};
    EXPECT_EQ(run_script_plan(plan_of(uninstall_plan()), presentation, system), 3);
    EXPECT_EQ(system.steps, (std::vector<std::string>{"elevation query", "hold", "plan", "worker", consumer, "join"}));
  }
}

TEST(SetupDriver, ConsoleRunWhoseWorkerEndsWithoutResultIsAnError) {
  FakeSystem system;
  system.worker_events = {ProgressEvent::line("partial")};
  const auto result = run_script_plan(plan_of(uninstall_plan()), kConsole, system);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "setup worker ended without a result");
  EXPECT_EQ(system.steps.back(), "join");  // the worker has released its last sending end
}

TEST(SetupDriver, AWatchWithNothingToDoEndsBeforeElevationWithoutTheScript) {
  const ServiceStatus nothing_to_do[] = {ServiceStatus{}, ServiceStatus{ServiceState::Running, std::nullopt},
                                         ServiceStatus{ServiceState::StartPending, std::chrono::seconds(30)}};
  for (const ServiceStatus& status : nothing_to_do) {
    for (bool elevated : {false, true}) {
      FakeSystem system;
      system.elevated = elevated;
      system.service_status = status;
      SetupRunModes modes(system);
      EXPECT_EQ(modes.watch("vector", kQuiet), 0);
      EXPECT_EQ(system.steps, (std::vector<std::string>{"service query: vector"}));
    }
  }
}

TEST(SetupDriver, AStuckStartOrAnUnansweredQueryGoesToTheScriptAsBefore) {
  const Result<ServiceStatus> for_the_script[] = {
      ServiceStatus{ServiceState::StartPending, std::chrono::minutes(3)},
      std::unexpected(Error("connecting to the service manager"))};
  for (const Result<ServiceStatus>& status : for_the_script) {
    FakeSystem system;
    system.service_status = status;
    SetupRunModes modes(system);
    EXPECT_EQ(modes.watch("vector", kQuiet), 0);
    EXPECT_EQ(system.steps, (std::vector<std::string>{"service query: vector", "elevation query", "hold", "worker",
                                                       "quiet", "join"}));
    EXPECT_EQ(system.started_request, (nlohmann::json{{"action", "watch"}, {"agent", "vector"}}));

    FakeSystem unelevated;
    unelevated.elevated = false;
    unelevated.service_status = status;
    SetupRunModes unelevated_modes(unelevated);
    EXPECT_EQ(unelevated_modes.watch("vector", kQuiet), 7);
    EXPECT_EQ(unelevated.steps, (std::vector<std::string>{"service query: vector", "elevation query", "relaunch"}));
  }
}

TEST(SetupDriver, AWatchOfAKindWithoutAWatchdogIsRefusedWithoutAQuery) {
  FakeSystem system;
  SetupRunModes modes(system);
  EXPECT_EQ(modes.watch("telegraf", kQuiet).error().text(), "only the Vector service needs a watchdog");
  EXPECT_EQ(modes.watch("Vector", kQuiet).error().text(), "unknown agent kind");
  EXPECT_EQ(system.steps, (std::vector<std::string>{"elevation query", "hold", "elevation query", "hold"}));
}

}  // namespace
}  // namespace vellumcrest

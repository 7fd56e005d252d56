#include "setup_driver.h"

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
  Result<int> window_result = 0;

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
  bool confirm(const std::string& text) override {
    steps.push_back("confirm: " + text);
    return answer_ok;
  }
  void start_worker(nlohmann::json request, ProgressSender sender) override {
    steps.push_back("worker");
    started_request = std::move(request);
    for (const ProgressEvent& event : worker_events) sender.send(event);
  }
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
};

RunPlan uninstall_plan() {
  return RunPlan{AgentKind::Vector, {{"action", "uninstall"}, {"agent", "vector"}, {"purge", false}}, "Remove Vector?"};
}

const Presentation kWindow{false, false};
const Presentation kQuiet{true, false};
const Presentation kConsole{true, true};

TEST(SetupDriver, NotElevatedHandsOverToTheElevatedCopyAndNothingElse) {
  for (Presentation presentation : {kWindow, kQuiet}) {
    FakeSystem system;
    system.elevated = false;
    EXPECT_EQ(run_script_plan(uninstall_plan(), presentation, system), 7);
    EXPECT_EQ(system.steps, (std::vector<std::string>{"elevation query", "relaunch"}));
  }
  FakeSystem system;
  system.elevated = false;
  system.relaunch_result = std::unexpected(Error("unsupported elevation argument"));
  EXPECT_EQ(run_script_plan(uninstall_plan(), kQuiet, system).error().text(), "unsupported elevation argument");
}

TEST(SetupDriver, WindowPresentationConfirmsThenShowsTheWindow) {
  FakeSystem system;
  system.window_result = 3;
  EXPECT_EQ(run_script_plan(uninstall_plan(), kWindow, system), 3);
  EXPECT_EQ(system.steps,
            (std::vector<std::string>{"elevation query", "confirm: Remove Vector?", "worker", "window vector"}));
  EXPECT_EQ(system.started_request, uninstall_plan().request);
}

TEST(SetupDriver, DeclinedConfirmationEndsWithZeroAndStartsNothing) {
  FakeSystem system;
  system.answer_ok = false;
  EXPECT_EQ(run_script_plan(uninstall_plan(), kWindow, system), 0);
  EXPECT_EQ(system.steps, (std::vector<std::string>{"elevation query", "confirm: Remove Vector?"}));
}

TEST(SetupDriver, NoConfirmationWithoutTextOrInQuietAndConsoleRuns) {
  RunPlan watch{AgentKind::Vector, {{"action", "watch"}, {"agent", "vector"}}, ""};
  FakeSystem window_system;
  EXPECT_EQ(run_script_plan(watch, kWindow, window_system), 0);
  EXPECT_EQ(window_system.steps, (std::vector<std::string>{"elevation query", "worker", "window vector"}));

  for (auto [presentation, consumer] : {std::pair{kQuiet, "quiet"}, std::pair{kConsole, "console"}}) {
    FakeSystem system;
    system.worker_events = {ProgressEvent::finished(3)};
    EXPECT_EQ(run_script_plan(uninstall_plan(), presentation, system), 3);
    EXPECT_EQ(system.steps, (std::vector<std::string>{"elevation query", "worker", consumer}));
  }
}

TEST(SetupDriver, ConsoleRunWhoseWorkerEndsWithoutResultIsAnError) {
  FakeSystem system;
  system.worker_events = {ProgressEvent::line("partial")};
  const auto result = run_script_plan(uninstall_plan(), kConsole, system);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "setup worker ended without a result");
}

}  // namespace
}  // namespace vellumcrest

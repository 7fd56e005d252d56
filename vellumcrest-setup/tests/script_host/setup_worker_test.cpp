#include "script_host/setup_worker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "progress_event_printing.h"

namespace vellumcrest {
namespace {

using nlohmann::json;
using testing::ElementsAre;

std::vector<ProgressEvent> drain(ProgressReceiver& receiver) {
  std::vector<ProgressEvent> events;
  while (std::optional<ProgressEvent> event = receiver.receive()) events.push_back(std::move(*event));
  return events;
}

// A script run that prints its lines and then returns `result`.
ScriptRun printing(std::vector<std::string> lines, Result<std::int32_t> result) {
  return [lines = std::move(lines), result = std::move(result)](json, ProgressSender sink) {
    for (const std::string& text : lines) sink.send(ProgressEvent::line(text));
    return result;
  };
}

TEST(SetupWorker, PassesTheRequestAndEndsWithTheExitCode) {
  for (const std::int32_t exit_code : {0, 1, 3, -1073741510}) {
    auto [sender, receiver] = make_progress_channel();
    json seen;
    run_setup_worker_with(
        [&seen](json request, ProgressSender sink) -> Result<std::int32_t> {
          seen = std::move(request);
          for (const char* text : {"one", "two", "three"}) sink.send(ProgressEvent::line(text));
          return 0;
        },
        json{{"action", "watch"}, {"agent", "vector"}}, std::move(sender));
    EXPECT_EQ(seen, (json{{"action", "watch"}, {"agent", "vector"}}));
    EXPECT_THAT(drain(receiver), ElementsAre(ProgressEvent::line("one"), ProgressEvent::line("two"),
                                             ProgressEvent::line("three"), ProgressEvent::finished(0)));

    auto [code_sender, code_receiver] = make_progress_channel();
    run_setup_worker_with(printing({}, exit_code), json::object(), std::move(code_sender));
    EXPECT_THAT(drain(code_receiver), ElementsAre(ProgressEvent::finished(exit_code)));
  }
}

TEST(SetupWorker, TurnsARunErrorIntoOneFailureLineAndExitCodeOne) {
  auto [sender, receiver] = make_progress_channel();
  const Error error = Error("The system cannot find the file specified. (os error 2)")
                          .context("starting Windows PowerShell 5.1");
  run_setup_worker_with(printing({"before"}, std::unexpected(error)), json::object(), std::move(sender));
  EXPECT_THAT(drain(receiver),
              ElementsAre(ProgressEvent::line("before"),
                          ProgressEvent::line("Setup failed: starting Windows PowerShell 5.1: The system "
                                              "cannot find the file specified. (os error 2)"),
                          ProgressEvent::finished(1)));
}

TEST(SetupWorker, CompletesItsRunWhenTheConsumerHasGone) {
  auto [sender, receiver] = make_progress_channel();
  { const ProgressReceiver gone = std::move(receiver); }
  bool ran = false;
  run_setup_worker_with(
      [&ran](json, ProgressSender sink) -> Result<std::int32_t> {
        ran = !sink.send(ProgressEvent::line("nobody reads this"));
        return std::unexpected(Error("failed anyway"));
      },
      json::object(), std::move(sender));
  EXPECT_TRUE(ran);
}

TEST(SetupWorker, AnAbnormalStopLeavesTheChannelDisconnectedWithoutFinished) {
  auto [sender, receiver] = make_progress_channel();
  std::thread worker(
      [end = std::move(sender)]() mutable {
        run_setup_worker_with([](json, ProgressSender) -> Result<std::int32_t> { throw std::bad_alloc(); },
                              json::object(), std::move(end));
      });
  EXPECT_THAT(drain(receiver), testing::IsEmpty());
  worker.join();
}

}  // namespace
}  // namespace vellumcrest

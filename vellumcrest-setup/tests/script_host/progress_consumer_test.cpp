#include "progress_consumer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

namespace vellumcrest {
namespace {

constexpr Presentation kConsole{true, true};
constexpr Presentation kQuiet{true, false};

// Records what the consumer writes; refuses every write after the first `accepted` ones.
struct RecordingStdout {
  std::vector<std::string> writes;
  std::size_t accepted = SIZE_MAX;
  std::size_t attempts = 0;

  StdoutWriter writer() {
    return [this](std::string_view text) {
      if (attempts++ >= accepted) return false;
      writes.emplace_back(text);
      return true;
    };
  }
};

// A receiving end with `events` queued and no sending end left.
ProgressReceiver queued(std::vector<ProgressEvent> events) {
  auto [sender, receiver] = make_progress_channel();
  for (ProgressEvent& event : events) sender.send(std::move(event));
  return std::move(receiver);
}

TEST(ConsumeProgress, ConsoleWritesEachLineWithOneLineFeedAndEndsAtFinished) {
  auto [sender, receiver] = make_progress_channel();
  for (ProgressEvent event : {ProgressEvent::line("a"), ProgressEvent::line(""), ProgressEvent::line("c\r"),
                              ProgressEvent::finished(3), ProgressEvent::line("after the end")}) {
    sender.send(std::move(event));
  }
  // The sender stays alive: Finished alone ends the wait.
  RecordingStdout out;
  const Result<int> result = consume_progress(std::move(receiver), kConsole, out.writer());
  EXPECT_EQ(result, 3);
  EXPECT_THAT(out.writes, testing::ElementsAre("a\n", "\n", "c\r\n"));
}

TEST(ConsumeProgress, QuietDropsLinesAndKeepsTheExitCodeBits) {
  RecordingStdout out;
  EXPECT_EQ(consume_progress(queued({ProgressEvent::line("a"), ProgressEvent::finished(-2)}), kQuiet, out.writer()), -2);
  EXPECT_EQ(consume_progress(queued({ProgressEvent::finished(0)}), kQuiet, out.writer()), 0);
  EXPECT_EQ(out.attempts, 0u);
}

TEST(ConsumeProgress, ADisconnectBeforeFinishedIsTheWorkerError) {
  for (const Presentation presentation : {kConsole, kQuiet}) {
    RecordingStdout out;
    const Result<int> result = consume_progress(queued({ProgressEvent::line("a")}), presentation, out.writer());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().text(), "setup worker ended without a result");
  }
}

TEST(ConsumeProgress, AnUnwritableStdoutDropsLaterLinesButKeepsTheResult) {
  RecordingStdout out;
  out.accepted = 1;
  const Result<int> result = consume_progress(
      queued({ProgressEvent::line("a"), ProgressEvent::line("b"), ProgressEvent::line("c"), ProgressEvent::finished(1)}),
      kConsole, out.writer());
  EXPECT_EQ(result, 1);
  EXPECT_THAT(out.writes, testing::ElementsAre("a\n"));
  EXPECT_EQ(out.attempts, 2u);
}

}  // namespace
}  // namespace vellumcrest

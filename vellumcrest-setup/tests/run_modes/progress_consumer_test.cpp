#include "run_modes/progress_consumer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace vellumcrest {
namespace {

constexpr Presentation kConsole{true, true};
constexpr Presentation kQuiet{true, false};

// Records what the consumer writes; refuses every write after the first `accepted` ones.
// `after_write` runs after each attempt, while the consumer is between two runs of events.
struct RecordingStdout {
  std::vector<std::string> writes;
  std::size_t accepted = SIZE_MAX;
  std::size_t attempts = 0;
  std::function<void()> after_write;

  StdoutWriter writer() {
    return [this](std::string_view text) {
      const bool accepting = attempts++ < accepted;
      if (accepting) writes.emplace_back(text);
      if (after_write) after_write();
      return accepting;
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
  // Lines that arrive together go out in one write.
  auto [sender, receiver] = make_progress_channel();
  for (ProgressEvent event : {ProgressEvent::line("a"), ProgressEvent::line(""), ProgressEvent::line("c\r"),
                              ProgressEvent::finished(3), ProgressEvent::line("after the end")}) {
    sender.send(std::move(event));
  }
  // The sender stays alive: Finished alone ends the wait.
  RecordingStdout out;
  const Result<int> result = consume_progress(std::move(receiver), kConsole, out.writer());
  EXPECT_EQ(result, 3);
  EXPECT_THAT(out.writes, testing::ElementsAre("a\n\nc\r\n"));
}

TEST(ConsumeProgress, ALargeRunIsWrittenInPiecesOfWholeLines) {
  const std::string long_line(20'000, 'x');
  RecordingStdout out;
  const Result<int> result = consume_progress(
      queued({ProgressEvent::line(long_line), ProgressEvent::line(long_line), ProgressEvent::line(long_line),
              ProgressEvent::finished(0)}),
      kConsole, out.writer());
  EXPECT_EQ(result, 0);
  const std::string two_lines = long_line + "\n" + long_line + "\n";
  EXPECT_THAT(out.writes, testing::ElementsAre(two_lines, long_line + "\n"));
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
  auto [sender, receiver] = make_progress_channel();
  sender.send(ProgressEvent::line("a"));
  // Each write lets the next run of events in: "b" alone, then "c" with the result.
  std::vector<std::vector<ProgressEvent>> runs(2);
  runs[0].push_back(ProgressEvent::line("b"));
  runs[1].push_back(ProgressEvent::line("c"));
  runs[1].push_back(ProgressEvent::finished(1));
  std::size_t next_run = 0;
  RecordingStdout out;
  out.accepted = 1;
  out.after_write = [&runs, &next_run, &sender = sender] {
    if (next_run == runs.size()) return;
    sender.send_all(runs[next_run], runs[next_run].size());
    ++next_run;
  };
  const Result<int> result = consume_progress(std::move(receiver), kConsole, out.writer());
  EXPECT_EQ(result, 1);
  EXPECT_THAT(out.writes, testing::ElementsAre("a\n"));
  EXPECT_EQ(out.attempts, 2u);
}

}  // namespace
}  // namespace vellumcrest

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script_host/forward_lines.h"
#include "script_host/progress_channel.h"
#include "scripted_stream.h"

namespace vellumcrest {
namespace {

using testing::ElementsAre;

// Which lines the receiver could take at the start of each read, and after the last.
std::vector<std::string> arrivals(ScriptedStream& stream) {
  auto [sender, receiver] = make_progress_channel();
  std::vector<std::string> seen;
  const auto take_arrived = [&seen, &receiver = receiver] {
    std::string arrived;
    while (auto event = receiver.try_receive()) arrived += std::get<ProgressEvent::Line>(event->kind).text;
    seen.push_back(arrived);
  };
  stream.before_read = take_arrived;
  forward_lines(stream, sender);
  take_arrived();
  return seen;
}

TEST(ForwardLines, HoldsLinesOnlyWhileMoreBytesAreWaiting) {
  ScriptedStream stream({{ReadStatus::Data, "a\nb\n", true},
                         {ReadStatus::Data, "c\n", false},
                         {ReadStatus::Data, "d\ne", true},
                         {ReadStatus::Data, "\n", true}});
  // Reads 2 and 4 follow reads that found bytes waiting; read 3 could block, so a to c are out.
  EXPECT_THAT(arrivals(stream), ElementsAre("", "", "abc", "", "", "de"));
}

TEST(ForwardLines, SendsAtLeastOnceEveryEightReads) {
  std::vector<ScriptedStream::Step> steps;
  for (char line = 'a'; line <= 'j'; ++line) steps.push_back({ReadStatus::Data, {line, '\n'}, true});
  ScriptedStream stream(std::move(steps));
  EXPECT_THAT(arrivals(stream), ElementsAre("", "", "", "", "", "", "", "", "abcdefgh", "", "", "ij"));
}

TEST(ForwardLines, LinesBeforeAStopArriveThoughBytesAreWaiting) {
  ScriptedStream failing({{ReadStatus::Data, "ok\n", true}, {ReadStatus::Failed, "", true}});
  EXPECT_THAT(arrivals(failing), ElementsAre("", "", "ok"));
}

}  // namespace
}  // namespace vellumcrest

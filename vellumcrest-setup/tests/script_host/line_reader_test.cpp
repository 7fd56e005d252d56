#include "script_host/line_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "scripted_stream.h"

namespace vellumcrest {
namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;

std::vector<std::string> lines_of(ByteStream& stream) {
  std::vector<std::string> lines;
  read_lines(stream, [&lines](std::string_view line) { lines.emplace_back(line); });
  return lines;
}

struct SplitCase {
  const char* name;
  std::string bytes;
  std::vector<std::string> lines;
};

class ReadLines : public testing::TestWithParam<SplitCase> {};

TEST_P(ReadLines, SplitsTheSameWayWhateverTheReadSizes) {
  for (const std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{3}, kLineReadSize}) {
    ScriptedStream stream = ScriptedStream::chunks(GetParam().bytes, chunk);
    EXPECT_THAT(lines_of(stream), ElementsAreArray(GetParam().lines)) << "reads of " << chunk;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReadLines,
    testing::Values(
        SplitCase{"CrLfLfEmptyAndUnterminated", "a\r\nb\n\nc", {"a", "b", "", "c"}},
        SplitCase{"TwoCarriageReturnsKeepOne", "x\r\r\ny\n", {"x\r", "y"}},
        SplitCase{"LoneCarriageReturnStays", "p\rq\nr\r", {"p\rq", "r\r"}},
        SplitCase{"EmptyStream", "", {}},
        SplitCase{"OnlyLineFeeds", "\n\n", {"", ""}},
        SplitCase{"Utf8AcrossReads", "Gr\xc3\xbc\xc3\x9f" "e\n\xe2\x82\xac", {"Gr\xc3\xbc\xc3\x9f" "e", "\xe2\x82\xac"}},
        // Bytes that are not UTF-8 become U+FFFD each, and the lines after them still come.
        SplitCase{"StrayByteIsReplaced", "one\nt\xffwo\nthree\n", {"one", "t\xef\xbf\xbdwo", "three"}},
        SplitCase{"Latin1LineIsReplacedAndReadingGoesOn", "Caf\xe9 cr\xe8me\nnext\n",
                  {"Caf\xef\xbf\xbd cr\xef\xbf\xbdme", "next"}},
        SplitCase{"TruncatedSequenceAtTheEnd", "one\n\xe2\x82", {"one", "\xef\xbf\xbd\xef\xbf\xbd"}},
        SplitCase{"SurrogateIsNotUtf8", "one\n\xed\xa0\x80\nthree\n",
                  {"one", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd", "three"}}),
    [](const testing::TestParamInfo<SplitCase>& test_case) { return test_case.param.name; });

TEST(ReadLinesBuffer, ReadsThrough8KiBAndJoinsLongLines) {
  const std::string long_line(3 * kLineReadSize + 17, 'x');
  ScriptedStream stream = ScriptedStream::chunks(long_line + "\nend", kLineReadSize);
  EXPECT_THAT(lines_of(stream), ElementsAre(long_line, "end"));
  EXPECT_TRUE(std::ranges::all_of(stream.buffer_sizes, [](std::size_t size) { return size == 8192; }));
}

TEST(ReadLinesAfterRead, RunsOnceTheLinesOfEachReadAreHandedOnAndAtTheEnd) {
  ScriptedStream stream({{ReadStatus::Data, "a\nb\nc"}, {ReadStatus::Interrupted, ""}, {ReadStatus::Data, "d\n"}});
  std::vector<std::string> seen;
  read_lines(
      stream, [&seen](std::string_view line) { seen.emplace_back(line); },
      [&seen] { seen.push_back("|"); });
  EXPECT_THAT(seen, ElementsAre("a", "b", "|", "cd", "|", "|"));

  // A stream that stops early still ends with it, so nothing handed on waits for a wake-up.
  ScriptedStream failing({{ReadStatus::Data, "ok\n"}, {ReadStatus::Failed, ""}});
  seen.clear();
  read_lines(
      failing, [&seen](std::string_view line) { seen.emplace_back(line); },
      [&seen] { seen.push_back("|"); });
  EXPECT_THAT(seen, ElementsAre("ok", "|", "|"));
}

TEST(ReadLinesErrors, InterruptedReadsAreRepeatedAndOtherErrorsStop) {
  ScriptedStream interrupted({{ReadStatus::Data, "a\nb"}, {ReadStatus::Interrupted, ""}, {ReadStatus::Data, "c\n"}});
  EXPECT_THAT(lines_of(interrupted), ElementsAre("a", "bc"));

  // The partly collected line before the failure is not handed on, nor anything after it.
  ScriptedStream failing({{ReadStatus::Data, "a\nb"}, {ReadStatus::Failed, ""}, {ReadStatus::Data, "c\n"}});
  EXPECT_THAT(lines_of(failing), ElementsAre("a"));
  EXPECT_EQ(failing.buffer_sizes.size(), 2u);
}

}  // namespace
}  // namespace vellumcrest

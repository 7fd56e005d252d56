#include "line_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace vellumcrest {
namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;

// Hands out scripted read results: data in chunks, interruptions, a failure, then the end.
class ScriptedStream final : public ByteStream {
 public:
  struct Step {
    ReadStatus status;
    std::string bytes;
  };
  explicit ScriptedStream(std::vector<Step> steps) : steps_(std::move(steps)) {}
  static ScriptedStream chunks(std::string_view bytes, std::size_t chunk_size) {
    std::vector<Step> steps;
    for (std::size_t at = 0; at < bytes.size(); at += chunk_size) {
      steps.push_back({ReadStatus::Data, std::string(bytes.substr(at, chunk_size))});
    }
    return ScriptedStream(std::move(steps));
  }

  ReadResult read(std::span<char> buffer) override {
    buffer_sizes.push_back(buffer.size());
    if (next_ == steps_.size()) return {ReadStatus::End, 0};
    const Step& step = steps_[next_++];
    EXPECT_LE(step.bytes.size(), buffer.size());
    std::memcpy(buffer.data(), step.bytes.data(), step.bytes.size());
    return {step.status, step.bytes.size()};
  }

  std::vector<std::size_t> buffer_sizes;

 private:
  std::vector<Step> steps_;
  std::size_t next_ = 0;
};

std::vector<std::string> lines_of(ByteStream& stream) {
  std::vector<std::string> lines;
  read_lines(stream, [&lines](std::string&& line) { lines.push_back(std::move(line)); });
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
        SplitCase{"InvalidUtf8StopsTheStream", "one\nt\xffwo\nthree\n", {"one"}},
        SplitCase{"TruncatedSequenceAtTheEnd", "one\n\xe2\x82", {"one"}},
        SplitCase{"SurrogateIsNotUtf8", "one\n\xed\xa0\x80\nthree\n", {"one"}}),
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
      stream, [&seen](std::string&& line) { seen.push_back(std::move(line)); },
      [&seen] { seen.push_back("|"); });
  EXPECT_THAT(seen, ElementsAre("a", "b", "|", "cd", "|", "|"));

  // A stream that stops early still ends with it, so nothing handed on waits for a wake-up.
  ScriptedStream bad({{ReadStatus::Data, "ok\n\xff\n"}});
  seen.clear();
  read_lines(
      bad, [&seen](std::string&& line) { seen.push_back(std::move(line)); },
      [&seen] { seen.push_back("|"); });
  EXPECT_THAT(seen, ElementsAre("ok", "|"));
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

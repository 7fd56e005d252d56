// The pipe of either system: what the line reader learns from it about bytes waiting.
#ifdef _WIN32
#include "windows/pipe.h"
#else
#include "posix/pipe.h"
#endif

#include <gtest/gtest.h>

#include <array>
#include <memory>

#include "progress_event_printing.h"
#include "script_host/progress_channel.h"
#include "script_host/stream_reader.h"

namespace vellumcrest {
namespace {

TEST(PipeReader, TellsWhetherBytesAreWaiting) {
  Result<ChildPipe> pipe = create_child_pipe(ChildEnd::Write);
  ASSERT_TRUE(pipe) << pipe.error().text();
  auto writer = std::move(pipe->child_end);
  PipeReader reader(std::move(pipe->own_end));
  EXPECT_FALSE(reader.has_waiting_bytes());

  ASSERT_TRUE(write_all(writer.get(), "abc"));
  EXPECT_TRUE(reader.has_waiting_bytes());
  std::array<char, 2> buffer{};
  EXPECT_EQ(reader.read(buffer).size, 2u);
  EXPECT_TRUE(reader.has_waiting_bytes());
  EXPECT_EQ(reader.read(buffer).size, 1u);
  EXPECT_FALSE(reader.has_waiting_bytes());

  writer.reset();
  EXPECT_FALSE(reader.has_waiting_bytes());
  EXPECT_EQ(reader.read(buffer).status, ReadStatus::End);
}

TEST(PipeReader, CancelEndsAReadThatAnotherThreadIsBlockedIn) {
  // The writing end stays open throughout, as a process left behind would keep it.
  Result<ChildPipe> pipe = create_child_pipe(ChildEnd::Write);
  ASSERT_TRUE(pipe) << pipe.error().text();
  auto [sender, receiver] = make_progress_channel();
  {
    StreamReader reader(std::make_unique<PipeReader>(std::move(pipe->own_end)), std::move(sender));
    ASSERT_TRUE(write_all(pipe->child_end.get(), "one\ntwo\npart"));
    // Both lines arrive while the reader is left blocked in its next read.
    for (const char* expected : {"one", "two"}) {
      const auto event = receiver.receive();
      ASSERT_TRUE(event);
      EXPECT_EQ(*event, ProgressEvent::line(expected));
    }
    reader.stop();
  }
  // What was read counts, the unfinished last line too; then the reader's sending end is gone.
  EXPECT_EQ(receiver.receive(), ProgressEvent::line("part"));
  EXPECT_EQ(receiver.receive(), std::nullopt);
}

}  // namespace
}  // namespace vellumcrest

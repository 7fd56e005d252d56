// The pipe of either system: what the line reader learns from it about bytes waiting.
#ifdef _WIN32
#include "windows/pipe.h"
#else
#include "posix/pipe.h"
#endif

#include <gtest/gtest.h>

#include <array>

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

}  // namespace
}  // namespace vellumcrest

#include "setup_window/elapsed_status.h"

#include <gtest/gtest.h>

namespace vellumcrest {
namespace {

TEST(ElapsedStatus, MinutesAndSecondsThenHours) {
  using std::chrono::seconds;
  EXPECT_EQ(elapsed_status(seconds(0)), "Running for 0:00");
  EXPECT_EQ(elapsed_status(seconds(7)), "Running for 0:07");
  EXPECT_EQ(elapsed_status(seconds(247)), "Running for 4:07");
  EXPECT_EQ(elapsed_status(seconds(3599)), "Running for 59:59");
  EXPECT_EQ(elapsed_status(seconds(3723)), "Running for 1:02:03");
  EXPECT_EQ(elapsed_status(seconds(-5)), "Running for 0:00");
}

}  // namespace
}  // namespace vellumcrest

#include "base/error.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vellumcrest {
namespace {

TEST(Error, TextJoinsTheChainOutermostFirst) {
  EXPECT_EQ(Error("alone").text(), "alone");
  const Error chained = Error("inner").context("middle").context("outer");
  EXPECT_EQ(chained.text(), "outer: middle: inner");
  EXPECT_EQ(chained.message(), "outer");
  ASSERT_EQ(chained.causes().size(), 2u);
  EXPECT_EQ(chained.causes()[0], "middle");
}

TEST(Error, OsErrorCarriesTheSystemTextAndTheDecimalCode) {
  const Error error = Error::os(2).context("starting Windows PowerShell 5.1");
  EXPECT_THAT(error.text(), ::testing::StartsWith("starting Windows PowerShell 5.1: "));
  EXPECT_THAT(error.text(), ::testing::EndsWith(" (os error 2)"));
  EXPECT_EQ(error.causes()[0], system_message(2) + " (os error 2)");
  EXPECT_FALSE(system_message(2).empty());
  EXPECT_NE(system_message(2).back(), '\n');
}

}  // namespace
}  // namespace vellumcrest

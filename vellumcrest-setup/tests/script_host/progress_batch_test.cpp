#include "script_host/progress_batch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "progress_event_printing.h"

namespace vellumcrest {
namespace {

using testing::ElementsAre;

ProgressEvent line(std::string text) { return ProgressEvent::line(std::move(text)); }

// The batch fills again whatever storage comes back from the receiver: more or fewer slots than
// it sent, events taken out whole, and a Finished in place of a line.
TEST(ProgressBatch, SendsExactlyTheLinesOfEachRoundWhateverStorageCameBack) {
  auto [sender, receiver] = make_progress_channel();
  ProgressBatch batch;
  EXPECT_TRUE(batch.empty());
  batch.add_line("one");
  batch.add_line("two");
  batch.add_line("three");
  EXPECT_FALSE(batch.empty());
  EXPECT_TRUE(batch.send_to(sender));
  EXPECT_TRUE(batch.empty());
  EXPECT_EQ(receiver.receive(), line("one"));  // taken out whole, not in place
  EXPECT_THAT(receiver.receive_run(), ElementsAre(line("two"), line("three")));

  sender.send(ProgressEvent::finished(7));
  EXPECT_THAT(receiver.receive_run(), ElementsAre(ProgressEvent::finished(7)));

  for (const char* text : {"four", "five", "six", "seven", "eight"}) batch.add_line(text);
  EXPECT_TRUE(batch.send_to(sender));
  EXPECT_THAT(receiver.receive_run(),
              ElementsAre(line("four"), line("five"), line("six"), line("seven"), line("eight")));

  for (const char* text : {"nine", "ten"}) {
    batch.add_line(text);
    EXPECT_TRUE(batch.send_to(sender));
    EXPECT_THAT(receiver.receive_run(), ElementsAre(line(text)));
  }

  { const ProgressReceiver gone = std::move(receiver); }
  batch.add_line("late");
  EXPECT_FALSE(batch.send_to(sender));
  EXPECT_TRUE(batch.empty());
}

}  // namespace
}  // namespace vellumcrest

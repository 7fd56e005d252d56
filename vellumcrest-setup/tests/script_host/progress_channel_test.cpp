#include "script_host/progress_channel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <initializer_list>
#include <span>
#include <thread>
#include <vector>

#include "progress_event_printing.h"

namespace vellumcrest {
namespace {

using testing::ElementsAre;

ProgressEvent line(std::string text) { return ProgressEvent::line(std::move(text)); }

TEST(ProgressChannel, DeliversInOrderAndDisconnectsOnlyOnceDrained) {
  auto [sender, receiver] = make_progress_channel();
  EXPECT_EQ(receiver.try_receive().error(), ChannelStatus::Empty);
  {
    ProgressSender copy = sender.clone();
    EXPECT_TRUE(sender.send(line("a")));
    EXPECT_TRUE(copy.send(line("b")));
    EXPECT_TRUE(sender.send(ProgressEvent::finished(-5)));
    sender = std::move(copy);  // releases the first end; one remains
  }
  EXPECT_EQ(receiver.try_receive(), line("a"));
  { const ProgressSender last = std::move(sender); }
  // Every sending end is gone, but what was queued still arrives first.
  EXPECT_EQ(receiver.receive(), line("b"));
  EXPECT_EQ(receiver.try_receive(), ProgressEvent::finished(-5));
  EXPECT_EQ(receiver.try_receive().error(), ChannelStatus::Disconnected);
  EXPECT_EQ(receiver.receive(), std::nullopt);
}

TEST(ProgressChannel, SendingToAReleasedReceiverFailsQuietly) {
  auto [sender, receiver] = make_progress_channel();
  EXPECT_TRUE(sender.send(line("queued")));
  { const ProgressReceiver gone = std::move(receiver); }
  EXPECT_FALSE(sender.send(line("late")));
  EXPECT_FALSE(sender.clone().send(ProgressEvent::finished(0)));
}

TEST(ProgressChannel, WaitingReceiveWakesForEventsAndForTheLastSenderLeaving) {
  auto [sender, receiver] = make_progress_channel();
  std::thread producer([first = std::move(sender)]() mutable {
    ProgressSender second = first.clone();
    std::thread other([end = std::move(second)] {
      for (int i = 0; i < 500; ++i) end.send(line("other " + std::to_string(i)));
    });
    for (int i = 0; i < 500; ++i) first.send(line("first " + std::to_string(i)));
    other.join();
  });
  std::vector<std::string> first_lines;
  std::vector<std::string> other_lines;
  while (std::optional<ProgressEvent> event = receiver.receive()) {
    const std::string& text = std::get<ProgressEvent::Line>(event->kind).text;
    (text.starts_with("first") ? first_lines : other_lines).push_back(text);
  }
  producer.join();
  // Each sending end's events keep their order.
  ASSERT_EQ(first_lines.size(), 500u);
  ASSERT_EQ(other_lines.size(), 500u);
  for (int i = 0; i < 500; ++i) {
    EXPECT_EQ(first_lines[i], "first " + std::to_string(i));
    EXPECT_EQ(other_lines[i], "other " + std::to_string(i));
  }
}

std::vector<ProgressEvent> lines(std::initializer_list<const char*> texts) {
  std::vector<ProgressEvent> events;
  for (const char* text : texts) events.push_back(line(text));
  return events;
}

TEST(ProgressChannel, SendAllQueuesTheFirstEventsBehindWhatIsWaiting) {
  auto [sender, receiver] = make_progress_channel();
  std::vector<ProgressEvent> run = lines({"a", "b", "not sent"});
  EXPECT_TRUE(sender.send_all(run, 2));
  EXPECT_TRUE(sender.send(line("c")));
  run = lines({"d", "e"});
  EXPECT_TRUE(sender.send_all(run, 2));
  EXPECT_THAT(receiver.receive_run(), ElementsAre(line("a"), line("b"), line("c"), line("d"), line("e")));

  { const ProgressReceiver gone = std::move(receiver); }
  run = lines({"late"});
  EXPECT_FALSE(sender.send_all(run, 1));
}

TEST(ProgressChannel, ReceiveRunWaitsThenHandsOutWhatIsLeftInPlace) {
  auto [sender, receiver] = make_progress_channel();
  sender.send(line("a"));
  sender.send(line("b"));
  EXPECT_EQ(receiver.receive(), line("a"));
  EXPECT_THAT(receiver.receive_run(), ElementsAre(line("b")));

  std::span<ProgressEvent> woken;
  std::thread waiting([&receiver, &woken] { woken = receiver.receive_run(); });
  std::vector<ProgressEvent> run = lines({"c", "d"});
  sender.send_all(run, 2);
  waiting.join();
  EXPECT_THAT(woken, ElementsAre(line("c"), line("d")));

  { const ProgressSender last = std::move(sender); }
  EXPECT_TRUE(receiver.receive_run().empty());
}

TEST(ProgressChannel, AMovedFromEndIsInert) {
  auto [sender, receiver] = make_progress_channel();
  ProgressSender moved = std::move(sender);
  EXPECT_FALSE(sender.send(line("nowhere")));  // NOLINT(bugprone-use-after-move)
  ProgressReceiver taken = std::move(receiver);
  EXPECT_EQ(receiver.try_receive().error(), ChannelStatus::Disconnected);  // NOLINT(bugprone-use-after-move)
  EXPECT_TRUE(moved.send(line("here")));
  EXPECT_EQ(taken.try_receive(), line("here"));
}

}  // namespace
}  // namespace vellumcrest

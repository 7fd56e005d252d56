#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "script_host/progress_event.h"

namespace vellumcrest {

namespace detail {
struct ProgressChannelState;
}

class ProgressSender;
class ProgressReceiver;

// A new channel: its first sending end and its receiving end.
std::pair<ProgressSender, ProgressReceiver> make_progress_channel();

// A sending end of the progress channel. Each thread owns its own: make one with clone().
// Sending never waits (the queue is unbounded) and fails, returning false, once the receiving
// end is gone; senders are expected to carry on regardless.
class ProgressSender {
 public:
  ProgressSender(ProgressSender&& other) noexcept;
  ProgressSender& operator=(ProgressSender&& other) noexcept;
  ProgressSender(const ProgressSender&) = delete;
  ProgressSender& operator=(const ProgressSender&) = delete;
  ~ProgressSender();

  ProgressSender clone() const;
  bool send(ProgressEvent event) const;
  // Sends the first `count` of `events` in order, with one lock and one wake-up for all.
  // Afterwards `events` holds spare storage of any size (events the receiver is done with) that
  // the caller may overwrite: ProgressBatch does, to save an allocation a line.
  bool send_all(std::vector<ProgressEvent>& events, std::size_t count) const;

 private:
  explicit ProgressSender(std::shared_ptr<detail::ProgressChannelState> state);
  void release() noexcept;
  template <typename Queue>
  bool queue_and_wake(const Queue& queue) const;
  friend std::pair<ProgressSender, ProgressReceiver> make_progress_channel();

  std::shared_ptr<detail::ProgressChannelState> state_;
};

enum class ChannelStatus {
  Empty,         // nothing queued now, but a sending end still exists
  Disconnected,  // nothing queued and every sending end has been released
};

// The one receiving end. Releasing it drops whatever is still queued and makes every later
// send fail. It takes queued events over in bulk, so a busy sender and the receiver rarely
// meet on the lock.
class ProgressReceiver {
 public:
  ProgressReceiver(ProgressReceiver&& other) noexcept;
  ProgressReceiver& operator=(ProgressReceiver&& other) noexcept;
  ProgressReceiver(const ProgressReceiver&) = delete;
  ProgressReceiver& operator=(const ProgressReceiver&) = delete;
  ~ProgressReceiver();

  // Waits for the next event; nothing once the channel is disconnected.
  std::optional<ProgressEvent> receive();
  // The next event if one is queued, without waiting.
  std::expected<ProgressEvent, ChannelStatus> try_receive();
  // Waits like receive(), then hands out every event queued, in order, in place; empty once the
  // channel is disconnected. The events stay valid until the next call on this receiver. Their
  // storage then goes back to the senders, so lines taken this way cost the receiving thread no
  // allocation or release.
  std::span<ProgressEvent> receive_run();

 private:
  explicit ProgressReceiver(std::shared_ptr<detail::ProgressChannelState> state);
  void release() noexcept;
  std::expected<void, ChannelStatus> take_queued(bool wait);
  ProgressEvent next_taken();
  friend std::pair<ProgressSender, ProgressReceiver> make_progress_channel();

  std::shared_ptr<detail::ProgressChannelState> state_;
  // Events received in bulk: the first `taken_count_`, of which those from `next_` on are not
  // handed out yet. The vector swaps places with the channel's queue, so neither side allocates
  // once both have grown.
  std::vector<ProgressEvent> taken_;
  std::size_t taken_count_ = 0;
  std::size_t next_ = 0;
};

}  // namespace vellumcrest

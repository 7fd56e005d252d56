#include "script_host/progress_channel.h"

#include <condition_variable>
#include <mutex>

namespace vellumcrest {

namespace detail {
struct ProgressChannelState {
  std::mutex mutex;
  std::condition_variable changed;
  // The first `queued` are waiting; the rest are spent events the receiver gave back, whose
  // storage later events reuse.
  std::vector<ProgressEvent> queue;
  std::size_t queued = 0;
  std::size_t senders = 0;
  bool receiver_alive = true;

  void put(ProgressEvent& event) {
    if (queued < queue.size()) {
      queue[queued] = std::move(event);
    } else {
      queue.push_back(std::move(event));
    }
    ++queued;
  }
};
}  // namespace detail

ProgressSender::ProgressSender(std::shared_ptr<detail::ProgressChannelState> state)
    : state_(std::move(state)) {
  const std::lock_guard lock(state_->mutex);
  ++state_->senders;
}

ProgressSender::ProgressSender(ProgressSender&& other) noexcept : state_(std::move(other.state_)) {}

ProgressSender& ProgressSender::operator=(ProgressSender&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

ProgressSender::~ProgressSender() { release(); }

void ProgressSender::release() noexcept {
  if (!state_) return;
  {
    const std::lock_guard lock(state_->mutex);
    --state_->senders;
  }
  // The receiver may be waiting for exactly this: the last sending end going away.
  state_->changed.notify_all();
  state_.reset();
}

ProgressSender ProgressSender::clone() const { return ProgressSender(state_); }

bool ProgressSender::send(ProgressEvent event) const {
  return queue_and_wake([&event](detail::ProgressChannelState& state) { state.put(event); });
}

bool ProgressSender::send_all(std::vector<ProgressEvent>& events, std::size_t count) const {
  return queue_and_wake([&events, count](detail::ProgressChannelState& state) {
    if (state.queued == 0) {
      // Nothing waiting: the two vectors change places whole, so the run costs nothing to queue.
      events.swap(state.queue);
      state.queued = count;
      return;
    }
    for (std::size_t i = 0; i < count; ++i) state.put(events[i]);
  });
}

template <typename Queue>
bool ProgressSender::queue_and_wake(const Queue& queue) const {
  if (!state_) return false;
  {
    const std::lock_guard lock(state_->mutex);
    if (!state_->receiver_alive) return false;
    queue(*state_);
  }
  state_->changed.notify_one();
  return true;
}

ProgressReceiver::ProgressReceiver(std::shared_ptr<detail::ProgressChannelState> state)
    : state_(std::move(state)) {}

ProgressReceiver::ProgressReceiver(ProgressReceiver&& other) noexcept
    : state_(std::move(other.state_)),
      taken_(std::move(other.taken_)),
      taken_count_(std::exchange(other.taken_count_, 0)),
      next_(std::exchange(other.next_, 0)) {}

ProgressReceiver& ProgressReceiver::operator=(ProgressReceiver&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
    taken_ = std::move(other.taken_);
    taken_count_ = std::exchange(other.taken_count_, 0);
    next_ = std::exchange(other.next_, 0);
  }
  return *this;
}

ProgressReceiver::~ProgressReceiver() { release(); }

void ProgressReceiver::release() noexcept {
  if (!state_) return;
  std::vector<ProgressEvent> dropped;
  {
    const std::lock_guard lock(state_->mutex);
    state_->receiver_alive = false;
    dropped.swap(state_->queue);
    state_->queued = 0;
  }
  taken_.clear();
  taken_count_ = 0;
  next_ = 0;
  state_.reset();
}

// Makes sure that events not handed out yet remain, if any can be had: once all are handed
// out, the spent slots take the place of the channel's queue (after waiting for the queue to fill
// when asked to). Otherwise says whether the channel is only empty or disconnected.
std::expected<void, ChannelStatus> ProgressReceiver::take_queued(bool wait) {
  if (next_ < taken_count_) return {};
  next_ = 0;
  taken_count_ = 0;
  if (!state_) return std::unexpected(ChannelStatus::Disconnected);
  std::unique_lock lock(state_->mutex);
  if (wait) state_->changed.wait(lock, [this] { return state_->queued != 0 || state_->senders == 0; });
  taken_.swap(state_->queue);
  taken_count_ = std::exchange(state_->queued, 0);
  if (taken_count_ != 0) return {};
  return std::unexpected(state_->senders == 0 ? ChannelStatus::Disconnected : ChannelStatus::Empty);
}

ProgressEvent ProgressReceiver::next_taken() { return std::move(taken_[next_++]); }

std::optional<ProgressEvent> ProgressReceiver::receive() {
  if (!take_queued(true)) return std::nullopt;
  return next_taken();
}

std::expected<ProgressEvent, ChannelStatus> ProgressReceiver::try_receive() {
  if (const auto taken = take_queued(false); !taken) return std::unexpected(taken.error());
  return next_taken();
}

std::span<ProgressEvent> ProgressReceiver::receive_run() {
  if (!take_queued(true)) return {};
  const std::span<ProgressEvent> run(taken_.data() + next_, taken_count_ - next_);
  next_ = taken_count_;
  return run;
}

std::pair<ProgressSender, ProgressReceiver> make_progress_channel() {
  auto state = std::make_shared<detail::ProgressChannelState>();
  ProgressSender sender(state);
  return {std::move(sender), ProgressReceiver(std::move(state))};
}

}  // namespace vellumcrest

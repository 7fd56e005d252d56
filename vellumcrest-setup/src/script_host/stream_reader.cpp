#include "script_host/stream_reader.h"

#include "script_host/forward_lines.h"

namespace vellumcrest {

StreamReader::StreamReader(std::unique_ptr<ByteStream> stream, ProgressSender sink)
    : stream_(std::move(stream)), thread_([this, sink = std::move(sink)] {
        forward_lines(*stream_, sink);
        {
          const std::lock_guard lock(mutex_);
          ended_ = true;
        }
        ended_changed_.notify_all();
      }) {}

bool StreamReader::wait_until_ended(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  return ended_changed_.wait_until(lock, deadline, [this] { return ended_; });
}

void StreamReader::stop() {
  if (!thread_.joinable()) return;
  {
    // A cancellation that comes just before the reader enters its read is lost, so it is
    // repeated until the reader has seen one.
    constexpr auto kCancelAgainAfter = std::chrono::milliseconds(10);
    std::unique_lock lock(mutex_);
    while (!ended_) {
      stream_->cancel();
      ended_changed_.wait_for(lock, kCancelAgainAfter);
    }
  }
  thread_.join();
}

}  // namespace vellumcrest

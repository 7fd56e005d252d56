#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "script_host/progress_channel.h"
#include "system/byte_stream.h"

namespace vellumcrest {

// One of PowerShell's output streams, read to its end on a thread of its own, each line sent as
// a Line event (forward_lines). The reader owns the stream and its sending end; its owner always
// joins it: directly once the stream has ended, or after cancelling the read (stop).
class StreamReader {
 public:
  // Starts the thread; throws std::system_error when it cannot.
  StreamReader(std::unique_ptr<ByteStream> stream, ProgressSender sink);
  StreamReader(const StreamReader&) = delete;
  StreamReader& operator=(const StreamReader&) = delete;
  ~StreamReader() { stop(); }

  // True once the stream has ended and every line read has been sent; false at the deadline.
  bool wait_until_ended(std::chrono::steady_clock::time_point deadline);
  // Cancels the read under way, if any, and joins the thread. The lines read so far have been
  // sent when it returns.
  void stop();

 private:
  std::unique_ptr<ByteStream> stream_;
  std::mutex mutex_;
  std::condition_variable ended_changed_;
  bool ended_ = false;
  std::thread thread_;  // last: it starts once everything it uses exists
};

}  // namespace vellumcrest

#include "posix/pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <ctime>

namespace vellumcrest {
namespace {

Error last_error() { return Error::os(static_cast<std::uint32_t>(errno)); }

// Holds SIGPIPE back on this thread while writing, and takes away one raised by our own write,
// so that a reader that has gone shows as EPIPE alone.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigemptyset(&sigpipe_);
    sigaddset(&sigpipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &sigpipe_, &previous_);
  }
  ~SigpipeBlock() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;

  void discard_own() const {
    if (was_pending_) return;
    const timespec no_wait{};
    while (sigtimedwait(&sigpipe_, nullptr, &no_wait) == -1 && errno == EINTR) {
    }
  }

 private:
  sigset_t sigpipe_;
  sigset_t previous_;
  bool was_pending_ = false;
};

}  // namespace

Result<ChildPipe> create_child_pipe(ChildEnd child_end) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(last_error());
  UniqueFd reader(fds[0]);
  UniqueFd writer(fds[1]);
  if (child_end == ChildEnd::Read) return ChildPipe{std::move(writer), std::move(reader)};
  return ChildPipe{std::move(reader), std::move(writer)};
}

PipeReader::PipeReader(UniqueFd pipe) : pipe_(std::move(pipe)) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    wake_read_.reset(fds[0]);
    wake_write_.reset(fds[1]);
  }
}

ReadResult PipeReader::read(std::span<char> buffer) {
  for (;;) {
    if (cancelled_) return {ReadStatus::End, 0};
    pollfd waits[2] = {{pipe_.get(), POLLIN, 0}, {wake_read_.get(), POLLIN, 0}};
    // Without a wake-up pipe, a cancellation is seen at the next look.
    const int ready = poll(waits, 2, wake_read_ ? -1 : 100);
    if (ready < 0) return {errno == EINTR ? ReadStatus::Interrupted : ReadStatus::Failed, 0};
    if (waits[0].revents != 0) break;
  }
  const ssize_t got = ::read(pipe_.get(), buffer.data(), buffer.size());
  if (got > 0) return {ReadStatus::Data, static_cast<std::size_t>(got)};
  if (got == 0) return {ReadStatus::End, 0};
  return {errno == EINTR ? ReadStatus::Interrupted : ReadStatus::Failed, 0};
}

bool PipeReader::has_waiting_bytes() {
  int waiting = 0;
  return ioctl(pipe_.get(), FIONREAD, &waiting) == 0 && waiting > 0;
}

void PipeReader::cancel() {
  cancelled_ = true;
  if (wake_write_) {
    const char wake = 0;
    [[maybe_unused]] const ssize_t written = ::write(wake_write_.get(), &wake, 1);  // full is as good
  }
}

Result<void> write_all(int pipe, std::string_view bytes) {
  const SigpipeBlock block;
  while (!bytes.empty()) {
    const ssize_t written = ::write(pipe, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      const int code = errno;
      if (code == EPIPE) block.discard_own();
      return std::unexpected(Error::os(static_cast<std::uint32_t>(code)));
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

}  // namespace vellumcrest

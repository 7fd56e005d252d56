#pragma once

#include <atomic>
#include <span>
#include <string_view>

#include "base/error.h"
#include "posix/unique_fd.h"
#include "system/byte_stream.h"

namespace vellumcrest {

// Which end of a pipe a child process gets: reading for its standard input, writing for its
// standard output and error.
enum class ChildEnd { Read, Write };

// A pipe between us and one child. Both ends are close-on-exec; the child's end reaches the
// child only through the descriptor it is duplicated onto, so no other program inherits it.
struct ChildPipe {
  UniqueFd own_end;
  UniqueFd child_end;
};

Result<ChildPipe> create_child_pipe(ChildEnd child_end);

// Our reading end of a pipe; the end of the stream is the writer closing its end, or cancel().
class PipeReader final : public ByteStream {
 public:
  explicit PipeReader(UniqueFd pipe);
  ReadResult read(std::span<char> buffer) override;
  bool has_waiting_bytes() override;
  void cancel() override;

 private:
  UniqueFd pipe_;
  std::atomic<bool> cancelled_ = false;
  // A read waits on the pipe and on this wake-up pipe at once; cancel() writes to it.
  UniqueFd wake_read_;
  UniqueFd wake_write_;
};

// Writes every byte, repeating partial and interrupted writes. A reader that has gone is an
// error (EPIPE), never a SIGPIPE that ends the process.
Result<void> write_all(int pipe, std::string_view bytes);

}  // namespace vellumcrest

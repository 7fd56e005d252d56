#pragma once

#include <atomic>
#include <span>
#include <string_view>

#include "base/error.h"
#include "system/byte_stream.h"
#include "windows/unique_handle.h"

namespace vellumcrest {

// Which end of a pipe a child process gets: reading for its standard input, writing for its
// standard output and error.
enum class ChildEnd { Read, Write };

// An anonymous pipe between us and one child. Only the child's end is inheritable, so no other
// process can keep our end open by accident.
struct ChildPipe {
  UniqueHandle own_end;
  UniqueHandle child_end;
};

Result<ChildPipe> create_child_pipe(ChildEnd child_end);

// Our reading end of a pipe; the end of the stream is the writer closing its end, or cancel().
class PipeReader final : public ByteStream {
 public:
  explicit PipeReader(UniqueHandle pipe) : pipe_(std::move(pipe)) {}
  ReadResult read(std::span<char> buffer) override;
  bool has_waiting_bytes() override;
  void cancel() override;

 private:
  UniqueHandle pipe_;
  std::atomic<bool> cancelled_ = false;
};

// Writes every byte, repeating partial writes.
Result<void> write_all(HANDLE pipe, std::string_view bytes);

}  // namespace vellumcrest

#pragma once

#include <cstddef>
#include <span>

namespace vellumcrest {

enum class ReadStatus {
  Data,         // `size` bytes were read
  End,          // the writer has closed its end
  Interrupted,  // nothing read; the read may simply be repeated
  Failed,       // any other error; the stream is of no further use
};

struct ReadResult {
  ReadStatus status = ReadStatus::End;
  std::size_t size = 0;
};

// The reading end of a byte stream, such as a pipe from a child process. Owns what it reads
// from and releases it when destroyed.
class ByteStream {
 public:
  virtual ~ByteStream() = default;
  virtual ReadResult read(std::span<char> buffer) = 0;
  // True when bytes are waiting, so that the next read returns at once; false when it may block
  // or when that cannot be told.
  virtual bool has_waiting_bytes() { return false; }
  // Makes a read that another thread is blocked in, and every later read, return End: whoever
  // holds the writing end may keep it open for ever. Any thread may call it; a read that is just
  // starting can miss it, so a caller waiting for the reader to stop calls it again. Streams whose
  // reads never block need nothing.
  virtual void cancel() {}
};

}  // namespace vellumcrest

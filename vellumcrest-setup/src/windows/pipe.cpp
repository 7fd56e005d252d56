#include "windows/pipe.h"

#include <algorithm>
#include <limits>

namespace vellumcrest {

Result<ChildPipe> create_child_pipe(ChildEnd child_end) {
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  // Not inheritable at creation: only the child's end is marked below.
  if (!CreatePipe(&read_end, &write_end, nullptr, 0)) return std::unexpected(Error::os(GetLastError()));
  UniqueHandle reader(read_end);
  UniqueHandle writer(write_end);
  ChildPipe pipe = child_end == ChildEnd::Read ? ChildPipe{std::move(writer), std::move(reader)}
                                               : ChildPipe{std::move(reader), std::move(writer)};
  if (!SetHandleInformation(pipe.child_end.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
    return std::unexpected(Error::os(GetLastError()));
  }
  return pipe;
}

ReadResult PipeReader::read(std::span<char> buffer) {
  const DWORD size = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), std::numeric_limits<DWORD>::max()));
  DWORD got = 0;
  if (cancelled_) return {ReadStatus::End, 0};
  if (!ReadFile(pipe_.get(), buffer.data(), size, &got, nullptr)) {
    const DWORD error = GetLastError();
    if (error == ERROR_BROKEN_PIPE || cancelled_) return {ReadStatus::End, 0};
    return {error == ERROR_OPERATION_ABORTED ? ReadStatus::Interrupted : ReadStatus::Failed, 0};
  }
  // A zero-length write on the other side completes a read with nothing; it is not the end.
  if (got == 0) return {ReadStatus::Interrupted, 0};
  return {ReadStatus::Data, got};
}

bool PipeReader::has_waiting_bytes() {
  DWORD waiting = 0;
  return PeekNamedPipe(pipe_.get(), nullptr, 0, nullptr, &waiting, nullptr) && waiting > 0;
}

void PipeReader::cancel() {
  cancelled_ = true;
  // Unlike CancelIo, this reaches the synchronous read that another thread is blocked in.
  CancelIoEx(pipe_.get(), nullptr);
}

Result<void> write_all(HANDLE pipe, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
    DWORD written = 0;
    if (!WriteFile(pipe, bytes.data(), chunk, &written, nullptr)) return std::unexpected(Error::os(GetLastError()));
    bytes.remove_prefix(written);
  }
  return {};
}

}  // namespace vellumcrest

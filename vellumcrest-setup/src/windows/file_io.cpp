#include "file_io.h"

#include <windows.h>

#include <algorithm>

#include "windows/unique_handle.h"

namespace vellumcrest {
namespace {

Error last_error() { return Error::os(GetLastError()); }

}  // namespace

Result<void> write_whole_file(const OsString& path, std::span<const std::uint8_t> bytes) {
  UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return std::unexpected(last_error());
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 24));
    DWORD written = 0;
    if (!WriteFile(file.get(), bytes.data(), chunk, &written, nullptr)) return std::unexpected(last_error());
    bytes = bytes.subspan(written);
  }
  return {};
}

}  // namespace vellumcrest

#include "system/file_io.h"

#include <windows.h>

#include <algorithm>
#include <string>

#include "windows/unique_handle.h"

namespace vellumcrest {
namespace {

Error last_error() { return Error::os(GetLastError()); }

// A name beside `target` that no other run uses at the same time.
std::wstring sibling_name(const std::wstring& target) {
  // std::to_wstring would format through the C library's wide printf family; the digits are ASCII.
  const std::string process = std::to_string(GetCurrentProcessId());
  return target + L"." + std::wstring(process.begin(), process.end()) + L".new";
}

}  // namespace

Result<void> replace_file(const OsString& target, const std::function<Result<void>(const OsString& path)>& write) {
  const std::wstring temporary = sibling_name(target);
  // A file left by an earlier run under the same name goes by its name; it is never written
  // through, since it may be another file's second name.
  DeleteFileW(temporary.c_str());
  Result<void> written = write(temporary);
  if (written && !MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    written = std::unexpected(last_error());
  }
  if (!written) DeleteFileW(temporary.c_str());
  return written;
}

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

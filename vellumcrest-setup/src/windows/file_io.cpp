#include "file_io.h"

#include <windows.h>

#include <algorithm>

#include "windows/unique_handle.h"

namespace vellumcrest {
namespace {

Error last_error() { return Error::os(GetLastError()); }

}  // namespace

Result<std::vector<std::uint8_t>> read_whole_file(const std::filesystem::path& path) {
  UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return std::unexpected(last_error());
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.get(), &size)) return std::unexpected(last_error());
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size.QuadPart));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 24));
    DWORD read = 0;
    if (!ReadFile(file.get(), bytes.data() + done, chunk, &read, nullptr)) return std::unexpected(last_error());
    if (read == 0) break;  // the file shrank while we read it
    done += read;
  }
  bytes.resize(done);
  return bytes;
}

Result<void> write_whole_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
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

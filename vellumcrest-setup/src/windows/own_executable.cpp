#include "system/own_executable.h"

#include <windows.h>

#include <string>
#include <utility>

#include "windows/running_image_file.h"

namespace vellumcrest {
namespace {

Result<std::wstring> final_path_of(HANDLE file) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetFinalPathNameByHandleW(file, path.data(), static_cast<DWORD>(path.size()),
                                                   FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return std::unexpected(Error::os(GetLastError()));
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(length);  // too small: `length` includes the terminating zero
  }
}

}  // namespace

Result<OsString> own_executable_path() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return std::unexpected(Error::os(GetLastError()));
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);  // truncated: try a larger buffer
  }
}

HeldExecutable::HeldExecutable(HeldExecutable&& other) noexcept
    : file_(std::exchange(other.file_, nullptr)), final_path_(std::move(other.final_path_)) {}

HeldExecutable::~HeldExecutable() {
  if (file_ != nullptr) CloseHandle(file_);
}

Result<HeldExecutable> hold_own_executable_file() {
  Result<UniqueHandle> file = open_running_image_file();
  if (!file) return std::unexpected(file.error());
  Result<std::wstring> path = final_path_of(file->get());
  if (!path) return std::unexpected(path.error().context("finding the setup executable's final path"));
  return HeldExecutable(file->release(), std::move(*path));
}

}  // namespace vellumcrest

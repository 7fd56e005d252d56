#include "system/own_executable.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>

namespace vellumcrest {

Result<OsString> own_executable_path() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected(Error::os(static_cast<std::uint32_t>(error.value())));
  return path.native();
}

HeldExecutable::HeldExecutable(HeldExecutable&& other) noexcept
    : file_(std::exchange(other.file_, -1)), final_path_(std::move(other.final_path_)) {}

HeldExecutable::~HeldExecutable() {
  if (file_ >= 0) ::close(file_);
}

// Only tests start PowerShell here: the running image is held open, unchecked.
Result<HeldExecutable> hold_own_executable_file() {
  Result<OsString> path = own_executable_path();
  if (!path) return std::unexpected(path.error());
  const int file = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  if (file < 0) return std::unexpected(Error::os(static_cast<std::uint32_t>(errno)));
  return HeldExecutable(file, std::move(*path));
}

}  // namespace vellumcrest

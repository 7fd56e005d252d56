#include "system/own_executable.h"

#include <filesystem>
#include <system_error>

namespace vellumcrest {

Result<OsString> own_executable_path() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected(Error::os(static_cast<std::uint32_t>(error.value())));
  return path.native();
}

void HeldExecutable::FileCloser::operator()(void*) const {}

// Only tests start PowerShell here: nothing is held, and the link resolves to the file itself.
Result<HeldExecutable> hold_own_executable_file() {
  Result<OsString> path = own_executable_path();
  if (!path) return std::unexpected(path.error());
  return HeldExecutable(nullptr, std::move(*path));
}

}  // namespace vellumcrest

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

}  // namespace vellumcrest

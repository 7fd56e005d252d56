#include "own_executable.h"

#include <system_error>

namespace vellumcrest {

Result<std::filesystem::path> own_executable_path() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected(Error::os(static_cast<std::uint32_t>(error.value())));
  return path;
}

}  // namespace vellumcrest

#include "system/file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "posix/unique_fd.h"

namespace vellumcrest {
namespace {

Error last_error() { return Error::os(static_cast<std::uint32_t>(errno)); }

}  // namespace

Result<void> replace_file(const OsString& target, const std::function<Result<void>(const OsString& path)>& write) {
  const std::string temporary = target + "." + std::to_string(::getpid()) + ".new";
  // A file left by an earlier run under the same name goes by its name; it is never written
  // through, since it may be another file's second name.
  ::unlink(temporary.c_str());
  Result<void> written = write(temporary);
  if (written && ::rename(temporary.c_str(), target.c_str()) != 0) written = std::unexpected(last_error());
  if (!written) ::unlink(temporary.c_str());
  return written;
}

Result<void> write_whole_file(const OsString& path, std::span<const std::uint8_t> bytes) {
  UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!file) return std::unexpected(last_error());
  while (!bytes.empty()) {
    const ssize_t put = ::write(file.get(), bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return std::unexpected(last_error());
    bytes = bytes.subspan(static_cast<std::size_t>(put));
  }
  return {};
}

}  // namespace vellumcrest

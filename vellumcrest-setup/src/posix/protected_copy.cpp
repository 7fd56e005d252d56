#include "system/protected_copy.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "posix/unique_fd.h"

namespace vellumcrest {
namespace {

constexpr std::string_view kRunFolderPrefix = "setup-run-";
constexpr std::string_view kCopyName = "/vellumcrest-setup.exe";

Error last_error() { return Error::os(static_cast<std::uint32_t>(errno)); }

void remove_leftovers(const std::string& parent) {
  DIR* const listing = ::opendir(parent.c_str());
  if (listing == nullptr) return;
  while (const dirent* entry = ::readdir(listing)) {
    if (!std::string_view(entry->d_name).starts_with(kRunFolderPrefix)) continue;
    const std::string folder = parent + "/" + entry->d_name;
    ::unlink((folder + std::string(kCopyName)).c_str());
    ::rmdir(folder.c_str());
  }
  ::closedir(listing);
}

Result<void> copy_file(int source, const std::string& target) {
  UniqueFd to(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700));
  if (!to) return std::unexpected(last_error());
  std::vector<char> buffer(1u << 20);
  for (off_t offset = 0;;) {
    const ssize_t got = ::pread(source, buffer.data(), buffer.size(), offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(last_error());
    if (got == 0) return {};
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(to.get(), buffer.data() + done, static_cast<std::size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) return std::unexpected(last_error());
      done += put;
    }
    offset += got;
  }
}

}  // namespace

struct ProtectedCopy::Parts {
  std::string folder;
  std::string copy;
  UniqueFd held;
};

void ProtectedCopy::PartsDeleter::operator()(Parts* parts) const {
  parts->held = UniqueFd();
  ::unlink(parts->copy.c_str());
  ::rmdir(parts->folder.c_str());
  delete parts;
}

void* ProtectedCopy::file_for_child() const { return nullptr; }

// The same steps as on Windows, where the folder's access list is what protects it; here, where
// only tests run, the folder is the owner's alone.
Result<ProtectedCopy> make_protected_copy(const HeldExecutable& source, const SystemFolders& folders) {
  const std::string parent = folders.program_files + "/Vellumcrest";
  std::error_code error;
  std::filesystem::create_directories(parent, error);
  if (error) return std::unexpected(Error::os(static_cast<std::uint32_t>(error.value())));
  remove_leftovers(parent);
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  std::unique_ptr<ProtectedCopy::Parts, ProtectedCopy::PartsDeleter> parts(new ProtectedCopy::Parts);
  parts->folder = parent + "/" + std::string(kRunFolderPrefix) + std::to_string(::getpid()) + "-" +
                  std::to_string(now.tv_sec * 1000 + now.tv_nsec / 1000000);
  if (::mkdir(parts->folder.c_str(), 0700) != 0) return std::unexpected(last_error());
  parts->copy = parts->folder + std::string(kCopyName);
  if (Result<void> copied = copy_file(source.native_file(), parts->copy); !copied) {
    return std::unexpected(copied.error());
  }
  parts->held = UniqueFd(::open(parts->copy.c_str(), O_RDONLY | O_CLOEXEC));
  if (!parts->held) return std::unexpected(last_error());
  OsString path = parts->copy;
  return ProtectedCopy(std::move(parts), std::move(path));
}

}  // namespace vellumcrest

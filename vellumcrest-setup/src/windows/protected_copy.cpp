#include "system/protected_copy.h"

#include <windows.h>
#include <sddl.h>

#include <string>

#include "windows/unique_handle.h"
#include "windows/wide_text.h"

namespace vellumcrest {
namespace {

// Owned by Administrators, open to SYSTEM and Administrators alone, and protected: nothing of
// the parent's list, where an administrator's own choices may sit, is inherited. The copy
// inherits it.
constexpr wchar_t kRunFolderSecurity[] = L"O:BAD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
constexpr wchar_t kRunFolderPrefix[] = L"setup-run-";
constexpr wchar_t kCopyName[] = L"\\vellumcrest-setup.exe";

Error last_error() { return Error::os(GetLastError()); }

// The program folder's "Vellumcrest", made if missing; only administrators can make anything
// in the program folder, so whatever is there is an administrator's.
Result<std::wstring> program_folder(const SystemFolders& folders) {
  std::wstring folder = widen(folders.program_files) + L"\\Vellumcrest";
  if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    return std::unexpected(last_error());
  }
  return folder;
}

// Folders of runs that were killed; one whose copy is still open (a run under way, or a script
// a killed run left running) stays for a later run.
void remove_leftovers(const std::wstring& parent) {
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileW((parent + L"\\" + kRunFolderPrefix + L"*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) continue;
    const std::wstring folder = parent + L"\\" + found.cFileName;
    DeleteFileW((folder + kCopyName).c_str());
    RemoveDirectoryW(folder.c_str());
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

Result<void> create_run_folder(const std::wstring& path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kRunFolderSecurity, SDDL_REVISION_1, &descriptor,
                                                            nullptr)) {
    return std::unexpected(last_error());
  }
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  const BOOL made = CreateDirectoryW(path.c_str(), &attributes);
  const DWORD error = GetLastError();
  LocalFree(descriptor);
  if (!made) return std::unexpected(Error::os(error));
  return {};
}

// Reads the source by offsets through its own handle: the file it holds, whatever its path
// names by now.
Result<void> copy_file(HANDLE source, const std::wstring& target) {
  UniqueHandle to(CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!to) return std::unexpected(last_error());
  char buffer[1 << 16];
  for (std::uint64_t offset = 0;;) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD read = 0;
    if (!ReadFile(source, buffer, sizeof buffer, &read, &at)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      return std::unexpected(last_error());
    }
    if (read == 0) break;
    DWORD written = 0;
    if (!WriteFile(to.get(), buffer, read, &written, nullptr) || written != read) {
      return std::unexpected(last_error());
    }
    offset += read;
  }
  return {};
}

}  // namespace

struct ProtectedCopy::Parts {
  std::wstring folder;
  std::wstring copy;
  UniqueHandle held;
};

void ProtectedCopy::PartsDeleter::operator()(Parts* parts) const {
  parts->held.reset();
  DeleteFileW(parts->copy.c_str());
  RemoveDirectoryW(parts->folder.c_str());
  delete parts;
}

void* ProtectedCopy::file_for_child() const { return parts_->held.get(); }

Result<ProtectedCopy> make_protected_copy(const HeldExecutable& source, const SystemFolders& folders) {
  Result<std::wstring> parent = program_folder(folders);
  if (!parent) return std::unexpected(parent.error());
  remove_leftovers(*parent);
  // std::to_wstring would format through the C library's wide printf family; the digits are ASCII.
  const std::string unique = std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount64());
  std::unique_ptr<ProtectedCopy::Parts, ProtectedCopy::PartsDeleter> parts(new ProtectedCopy::Parts);
  parts->folder = *parent + L"\\" + kRunFolderPrefix + std::wstring(unique.begin(), unique.end());
  if (Result<void> made = create_run_folder(parts->folder); !made) return std::unexpected(made.error());
  parts->copy = parts->folder + kCopyName;
  if (Result<void> copied = copy_file(source.native_file(), parts->copy); !copied) {
    return std::unexpected(copied.error());
  }
  // Written and closed, then held for reading with read sharing only, which lets it be started
  // and read but never written, renamed or deleted while the run lasts.
  parts->held.reset(CreateFileW(parts->copy.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!parts->held) return std::unexpected(last_error());
  OsString path = parts->copy;
  return ProtectedCopy(std::move(parts), std::move(path));
}

}  // namespace vellumcrest

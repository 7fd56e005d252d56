#include "system/system_folders.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <memory>

#include "windows/unique_handle.h"
#include "windows/wide_text.h"

namespace vellumcrest {
namespace {

struct TaskMemoryDeleter {
  void operator()(wchar_t* text) const { CoTaskMemFree(text); }
};

// The registered path of a known folder; the shell reads it from the machine's settings, not
// from environment variables.
Result<std::string> known_folder(REFKNOWNFOLDERID id, HANDLE token = nullptr) {
  wchar_t* path = nullptr;
  const HRESULT result = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, token, &path);
  const std::unique_ptr<wchar_t, TaskMemoryDeleter> owned(path);
  if (FAILED(result)) return std::unexpected(Error::os(static_cast<std::uint32_t>(result)));
  return narrow(owned.get());
}

using Fetch = UINT(WINAPI*)(LPWSTR, UINT);

Result<std::string> system_path(Fetch fetch) {
  wchar_t folder[MAX_PATH + 1];
  const UINT length = fetch(folder, MAX_PATH + 1);
  if (length == 0) return std::unexpected(Error::os(GetLastError()));
  if (length > MAX_PATH) return std::unexpected(Error::os(ERROR_INSUFFICIENT_BUFFER));
  return narrow(std::wstring_view(folder, length));
}

// The account's own folders, from the profile that the system loaded for this process's token:
// an elevated run's environment is inherited from the user's side, which can set them anywhere.
void add_profile_folders(SystemFolders& folders) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_IMPERSONATE | TOKEN_DUPLICATE, &token)) return;
  const UniqueHandle owned(token);
  const struct {
    REFKNOWNFOLDERID id;
    std::string* into;
  } profile[] = {
      {FOLDERID_Profile, &folders.profile},
      {FOLDERID_RoamingAppData, &folders.roaming_app_data},
      {FOLDERID_LocalAppData, &folders.local_app_data},
  };
  for (const auto& folder : profile) {
    if (Result<std::string> path = known_folder(folder.id, token)) *folder.into = std::move(*path);
  }
}

}  // namespace

Result<SystemFolders> system_folders() {
  SystemFolders folders;
  const struct {
    REFKNOWNFOLDERID id;
    std::string* into;
  } known[] = {
      {FOLDERID_ProgramFiles, &folders.program_files},
      {FOLDERID_ProgramFilesX86, &folders.program_files_x86},
      {FOLDERID_ProgramFilesCommon, &folders.common_program_files},
      {FOLDERID_ProgramFilesCommonX86, &folders.common_program_files_x86},
      {FOLDERID_ProgramData, &folders.program_data},
  };
  for (const auto& folder : known) {
    Result<std::string> path = known_folder(folder.id);
    if (!path) return std::unexpected(path.error());
    *folder.into = std::move(*path);
  }
  // The system root as the system itself reports it, also on a terminal server where
  // GetWindowsDirectory names a folder of the user's.
  Result<std::string> windows = system_path(GetSystemWindowsDirectoryW);
  if (!windows) return std::unexpected(windows.error());
  Result<std::string> system = system_path(GetSystemDirectoryW);
  if (!system) return std::unexpected(system.error());
  folders.windows = std::move(*windows);
  folders.system = std::move(*system);
  folders.temp = folders.windows + "\\Temp";
  folders.modules = folders.system + "\\WindowsPowerShell\\v1.0\\Modules";
  add_profile_folders(folders);
  return folders;
}

}  // namespace vellumcrest

#include "windows/elevation.h"

#include "system/own_executable.h"
#include "windows/unique_handle.h"

namespace vellumcrest {

bool is_process_elevated() {
  HANDLE raw_token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw_token)) return false;
  UniqueHandle token(raw_token);
  TOKEN_ELEVATION elevation{};
  DWORD returned = 0;
  if (!GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &returned)) return false;
  return elevation.TokenIsElevated != 0;
}

SHELLEXECUTEINFOW elevation_request(const std::wstring& executable, const std::wstring& parameters) {
  SHELLEXECUTEINFOW request{};
  request.cbSize = sizeof request;
  request.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC;
  request.hwnd = nullptr;
  request.lpVerb = L"runas";
  request.lpFile = executable.c_str();
  request.lpParameters = parameters.c_str();
  request.lpDirectory = nullptr;
  request.nShow = SW_SHOWNORMAL;
  return request;
}

Result<int> relaunch_elevated(const OsString& parameters) {
  const auto executable = own_executable_path();
  if (!executable) return std::unexpected(executable.error());

  SHELLEXECUTEINFOW request = elevation_request(*executable, parameters);
  if (!ShellExecuteExW(&request)) {
    return std::unexpected(Error::os(GetLastError()).context("Windows did not elevate setup"));
  }
  UniqueHandle process(request.hProcess);
  WaitForSingleObject(process.get(), INFINITE);
  DWORD exit_code = 1;
  if (!GetExitCodeProcess(process.get(), &exit_code)) exit_code = 1;
  return static_cast<int>(exit_code);
}

}  // namespace vellumcrest

// Takes the place of sc.exe in the end-to-end prefix, whose own sc.exe knows no "failureflag".
// That one command is carried out here; every other
// command goes to Wine's own sc.exe, kept beside it as sc-wine.exe, with the same arguments and
// standard handles, and its exit code comes back.

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

std::wstring arguments_after_program() {
  const wchar_t* line = GetCommandLineW();
  bool quoted = false;
  for (; *line != L'\0'; ++line) {
    if (*line == L'"') quoted = !quoted;
    if (!quoted && (*line == L' ' || *line == L'\t')) break;
  }
  while (*line == L' ' || *line == L'\t') ++line;
  return line;
}

int set_failure_flag(const wchar_t* service_name, const wchar_t* value) {
  // Wine's service manager keeps no failure actions flag, so the value goes where Windows keeps
  // it, under the service's key.
  const std::wstring key = L"SYSTEM\\CurrentControlSet\\Services\\" + std::wstring(service_name);
  HKEY service_key = nullptr;
  LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_SET_VALUE, &service_key);
  if (status == ERROR_SUCCESS) {
    const DWORD data = std::wcscmp(value, L"0") == 0 ? 0 : 1;
    status = RegSetValueExW(service_key, L"FailureActionsOnNonCrashFailures", 0, REG_DWORD,
                            reinterpret_cast<const BYTE*>(&data), sizeof data);
    RegCloseKey(service_key);
  }
  if (status != ERROR_SUCCESS) {
    std::printf("[SC] ChangeServiceConfig2 FAILED %ld\n", static_cast<long>(status));
    return 1;
  }
  std::printf("[SC] ChangeServiceConfig2 SUCCESS\n");
  return 0;
}

int forward(const std::wstring& arguments) {
  wchar_t system[MAX_PATH];
  const UINT length = GetSystemDirectoryW(system, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return 1;
  const std::wstring program = std::wstring(system, length) + L"\\sc-wine.exe";
  std::wstring command = L"\"" + program + L"\" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
    return 1;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(code);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 4 && _wcsicmp(argv[1], L"failureflag") == 0) return set_failure_flag(argv[2], argv[3]);
  return forward(arguments_after_program());
}

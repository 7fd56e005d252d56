// Exercises the elevation relaunch under Wine, where every process is elevated already and the
// driver would never relaunch.
//
//   vc-relaunch-probe request ARGS...   prints the shell request that relaunching with ARGS would
//                                       make, one field a line, or the error
//   vc-relaunch-probe relaunch ARGS...  relaunches itself through "runas" with the same arguments
//                                       and ends with the copy's exit code. The copy (it sees
//                                       VC_RELAUNCHED) appends its command line to the file
//                                       VC_RELAUNCH_RECORD, and its arguments one a line to
//                                       VC_RELAUNCH_ARGUMENTS when given, and ends with
//                                       VC_RELAUNCH_EXIT.
//   vc-relaunch-probe start-swapped EXE OTHER ARGS...
//                                       what an elevated copy meets when someone renames in its
//                                       folder after it was started: starts EXE with ARGS
//                                       suspended, moves EXE aside to EXE.moved, copies OTHER
//                                       in its place, lets it run and ends with its exit code
//                                       (its standard handles are ours)

#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "run_modes/relaunch_parameters.h"
#include "system/own_executable.h"
#include "windows/elevation.h"
#include "windows/wide_text.h"

namespace {

std::wstring variable(const wchar_t* name) {
  wchar_t value[4096];
  const DWORD length = GetEnvironmentVariableW(name, value, 4096);
  return length > 0 && length < 4096 ? std::wstring(value, length) : std::wstring();
}

std::vector<vellumcrest::OsString> arguments() {
  int count = 0;
  struct Free {
    void operator()(wchar_t** argv) const { LocalFree(argv); }
  };
  const std::unique_ptr<wchar_t*, Free> argv(CommandLineToArgvW(GetCommandLineW(), &count));
  std::vector<vellumcrest::OsString> list;
  for (int i = 0; argv && i < count; ++i) list.emplace_back(argv.get()[i]);
  return list;
}

void print_line(const std::string& name, const std::string& value) {
  std::printf("%s=%s\n", name.c_str(), value.c_str());
}

int print_request(const std::vector<vellumcrest::OsString>& args) {
  // The relaunch takes every argument after the program path; here that starts with "request".
  const auto parameters = vellumcrest::relaunch_parameters(std::span(args).subspan(2));
  if (!parameters) {
    print_line("error", parameters.error().text());
    return 1;
  }
  const std::wstring executable = *vellumcrest::own_executable_path();
  const SHELLEXECUTEINFOW request = vellumcrest::elevation_request(executable, *parameters);
  print_line("cbSize", std::to_string(request.cbSize));
  print_line("fMask", std::to_string(request.fMask));
  print_line("hwnd", std::to_string(reinterpret_cast<std::uintptr_t>(request.hwnd)));
  print_line("lpVerb", vellumcrest::narrow(request.lpVerb));
  print_line("lpFile_is_own_path", request.lpFile == executable ? "true" : "false");
  print_line("lpParameters", "[" + vellumcrest::narrow(request.lpParameters) + "]");
  print_line("lpDirectory", request.lpDirectory == nullptr ? "null" : "set");
  print_line("nShow", std::to_string(request.nShow));
  return 0;
}

int start_swapped(const std::vector<vellumcrest::OsString>& args) {
  if (args.size() < 4) return 2;
  const std::wstring& executable = args[2];
  std::wstring command_line = L"\"" + executable + L"\"";
  for (std::size_t i = 4; i < args.size(); ++i) command_line += L" " + args[i];
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  for (HANDLE handle : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
    SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  }
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(executable.c_str(), command_line.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr,
                      nullptr, &startup, &started)) {
    std::printf("error=start %lu\n", GetLastError());
    return 101;
  }
  const bool swapped = MoveFileExW(executable.c_str(), (executable + L".moved").c_str(), 0) &&
                       CopyFileW(args[3].c_str(), executable.c_str(), TRUE);
  if (!swapped) {
    std::printf("error=swap %lu\n", GetLastError());
    TerminateProcess(started.hProcess, 102);
  }
  ResumeThread(started.hThread);
  WaitForSingleObject(started.hProcess, INFINITE);
  DWORD exit_code = 1;
  GetExitCodeProcess(started.hProcess, &exit_code);
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  return static_cast<int>(exit_code);
}

}  // namespace

int wmain() {
  const std::vector<vellumcrest::OsString> args = arguments();
  if (args.size() < 2) return 2;
  if (args[1] == L"request") return print_request(args);
  if (args[1] == L"start-swapped") return start_swapped(args);
  if (args[1] != L"relaunch") return 2;

  if (!variable(L"VC_RELAUNCHED").empty()) {
    std::ofstream(std::filesystem::path(variable(L"VC_RELAUNCH_RECORD")), std::ios::app)
        << vellumcrest::narrow(GetCommandLineW()) << "\n";
    // And the arguments as the copy's runtime splits its command line, one a line.
    if (const std::wstring split = variable(L"VC_RELAUNCH_ARGUMENTS"); !split.empty()) {
      std::ofstream file{std::filesystem::path(split), std::ios::app};
      for (std::size_t i = 1; i < args.size(); ++i) file << vellumcrest::narrow(args[i]) << "\n";
    }
    return static_cast<int>(std::wcstoul(variable(L"VC_RELAUNCH_EXIT").c_str(), nullptr, 10));
  }
  SetEnvironmentVariableW(L"VC_RELAUNCHED", L"1");
  // The same arguments after the program path, as the setup system passes them.
  const auto parameters = vellumcrest::relaunch_parameters(std::span(args).subspan(1));
  if (!parameters) {
    std::printf("error=%s\n", parameters.error().text().c_str());
    return 1;
  }
  const auto result = vellumcrest::relaunch_elevated(*parameters);
  if (!result) {
    std::printf("error=%s\n", result.error().text().c_str());
    return 1;
  }
  return *result;
}

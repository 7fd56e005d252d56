// Exercises the elevation relaunch under Wine, where every process is elevated already and the
// driver would never relaunch.
//
//   vc-relaunch-probe request ARGS...   prints the shell request that relaunching with ARGS would
//                                       make, one field a line, or the error
//   vc-relaunch-probe relaunch ARGS...  relaunches itself through "runas" with the same arguments
//                                       and ends with the copy's exit code. The copy (it sees
//                                       VC_RELAUNCHED) appends its command line to the file
//                                       VC_RELAUNCH_RECORD and ends with VC_RELAUNCH_EXIT.

#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "own_executable.h"
#include "relaunch_parameters.h"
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

}  // namespace

int wmain() {
  const std::vector<vellumcrest::OsString> args = arguments();
  if (args.size() < 2) return 2;
  if (args[1] == L"request") return print_request(args);
  if (args[1] != L"relaunch") return 2;

  if (!variable(L"VC_RELAUNCHED").empty()) {
    std::ofstream(std::filesystem::path(variable(L"VC_RELAUNCH_RECORD")), std::ios::app)
        << vellumcrest::narrow(GetCommandLineW()) << "\n";
    return static_cast<int>(std::wcstoul(variable(L"VC_RELAUNCH_EXIT").c_str(), nullptr, 10));
  }
  SetEnvironmentVariableW(L"VC_RELAUNCHED", L"1");
  const auto result = vellumcrest::relaunch_elevated(args);
  if (!result) {
    std::printf("error=%s\n", result.error().text().c_str());
    return 1;
  }
  return *result;
}

#include <windows.h>
#include <shellapi.h>

#include <memory>
#include <vector>

#include "entry.h"
#include "setup_run_modes.h"
#include "windows/user_output.h"
#include "windows/win32_setup_system.h"

namespace {

struct LocalFreeDeleter {
  void operator()(wchar_t** argv) const { LocalFree(argv); }
};

// The process arguments as the system holds them, the program path first.
std::vector<vellumcrest::OsString> process_arguments() {
  int count = 0;
  std::unique_ptr<wchar_t*, LocalFreeDeleter> argv(CommandLineToArgvW(GetCommandLineW(), &count));
  std::vector<vellumcrest::OsString> args;
  if (argv == nullptr) return args;
  args.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) args.emplace_back(argv.get()[i]);
  return args;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  const std::vector<vellumcrest::OsString> args = process_arguments();
  vellumcrest::Win32UserOutput output;
  vellumcrest::Win32SetupSystem system(args);
  vellumcrest::SetupRunModes handlers(system);
  return vellumcrest::run_entry(args, output, handlers);
}

#include <windows.h>
#include <shellapi.h>

#include <memory>
#include <vector>

#include "entry/entry.h"
#include "run_modes/setup_run_modes.h"
#include "windows_app/display_scaling.h"
#include "windows_app/user_output.h"
#include "windows_app/win32_setup_system.h"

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
  // The executable runs elevated from wherever it was downloaded to: DLLs that the system loads
  // by name later on come from System32 alone, never from the executable's own folder or the
  // current directory.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  SetDllDirectoryW(L"");
  // Before any window or message box, which would otherwise be drawn at 96 DPI and stretched.
  vellumcrest::use_per_monitor_dpi();

  const std::vector<vellumcrest::OsString> args = process_arguments();
  vellumcrest::Win32UserOutput output;
  vellumcrest::Win32SetupSystem system(args);
  vellumcrest::SetupRunModes handlers(system);
  const int exit_code = vellumcrest::run_entry(args, output, handlers);
  if (system.worker_left_running()) {
    // Only a progress window that could not be created ends the run while the worker still
    // runs the script (which goes on in PowerShell, whose writes to our closed pipes fail
    // quietly). Returning would run the runtime's exit (static destructors, the thread library's
    // teardown) under that thread's feet. TerminateProcess ends every thread at once and runs no
    // code of ours after it; the failure has been reported and our writes are unbuffered.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(exit_code));
  }
  return exit_code;
}

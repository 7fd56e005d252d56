// One small program that plays every upstream agent of the end-to-end tests; its file name
// picks the part:
//   telegraf.exe, vector.exe, alloy-windows-amd64.exe   a Windows service that records each start
//   alloy-installer-windows-amd64.exe /S                 copies itself into the Alloy directory as
//                                                        the service program and uninstall.exe,
//                                                        and creates the "Alloy" service
//   uninstall.exe /S _?=DIR                              removes the "Alloy" service, its key and
//                                                        the service program
//   elastic-agent.exe install ... | uninstall --force     creates or removes "Elastic Agent"
//   elastic-agent.exe (started as a service)             the Elastic Agent service
//   hold-lock.exe NAME READY                             owns the mutex NAME, or opens the file
//                                                        NAME (a full path) sharing nothing;
//                                                        writes the file READY, and holds either
//                                                        until READY is deleted (at most a minute)
//   kill-tree.exe NAME TRIGGER                           once the file TRIGGER exists (at most five
//                                                        minutes), ends every process whose
//                                                        program file is named NAME and all that
//                                                        they started, as a deployment tool's time
//                                                        limit does; prints how many it ended
// Every part appends one JSON line to C:\ProgramData\VellumcrestTest\agents.jsonl: the program,
// its command line and, for a service start, the service name and the environment it got. The
// file VELLUMCREST_FAKE_EXIT_CODE in that folder, when present, holds an exit code that the
// installers and uninstallers end with instead of doing their work. The file
// VELLUMCREST_FAKE_KILL_CALLER there, when present, makes the next Elastic Agent install end the
// process that started it (the setup script) abruptly, as a power cut would, and is used up:
// "before-service" at once, "after-service" once the service exists. The file
// VELLUMCREST_FAKE_START_PENDING there, when present, keeps every service start in Start Pending
// until the service is stopped, as Vector's start stays while its first configuration fetch fails.

#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

std::string utf8(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

std::wstring known_folder_variable(const wchar_t* name, const wchar_t* fallback) {
  wchar_t value[MAX_PATH];
  const DWORD length = GetEnvironmentVariableW(name, value, MAX_PATH);
  return length > 0 && length < MAX_PATH ? std::wstring(value, length) : std::wstring(fallback);
}

// A fixed place: Wine gives services another ProgramData than programs started by hand.
fs::path state_folder() { return L"C:\\ProgramData\\VellumcrestTest"; }

fs::path own_path() {
  std::wstring buffer(32768, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  buffer.resize(length);
  return buffer;
}

json environment() {
  struct Free {
    void operator()(wchar_t* block) const { FreeEnvironmentStringsW(block); }
  };
  const std::unique_ptr<wchar_t, Free> block(GetEnvironmentStringsW());
  json entries = json::array();
  for (const wchar_t* entry = block.get(); *entry != L'\0'; entry += wcslen(entry) + 1) entries.push_back(utf8(entry));
  return entries;
}

void record(json entry) {
  entry["program"] = utf8(own_path().wstring());
  entry["command_line"] = utf8(GetCommandLineW());
  std::error_code ignored;
  fs::create_directories(state_folder(), ignored);
  std::ofstream(state_folder() / L"agents.jsonl", std::ios::app) << entry.dump() << '\n';
}

// An exit code the test asked the next installer or uninstaller run to fail with, or -1.
int forced_exit_code() {
  std::ifstream in(state_folder() / L"VELLUMCREST_FAKE_EXIT_CODE");
  int code = -1;
  if (in >> code) return code;
  return -1;
}

// The stage at which the test asked this install to end its caller, used up by the asking.
std::string take_kill_request() {
  const fs::path request = state_folder() / L"VELLUMCREST_FAKE_KILL_CALLER";
  std::string stage;
  std::ifstream(request) >> stage;
  std::error_code ignored;
  fs::remove(request, ignored);
  return stage;
}

// Ends the process that started this one, without letting it clean up.
void kill_caller() {
  const DWORD self = GetCurrentProcessId();
  DWORD parent = 0;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == self) parent = entry.th32ParentProcessID;
  }
  CloseHandle(snapshot);
  HANDLE caller = parent != 0 ? OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, parent) : nullptr;
  if (caller == nullptr) return;
  record({{"event", "killed-caller"}, {"pid", parent}});
  TerminateProcess(caller, 1);
  WaitForSingleObject(caller, 30000);
  CloseHandle(caller);
}

// --- the service part ---------------------------------------------------------------------

SERVICE_STATUS_HANDLE g_status_handle = nullptr;
HANDLE g_stop_event = nullptr;
std::wstring g_service_name;

void report(DWORD state) {
  SERVICE_STATUS status{};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  // A start that hangs can still be stopped, so that a test can clean up after it.
  const bool stoppable = state == SERVICE_RUNNING || state == SERVICE_START_PENDING;
  status.dwControlsAccepted = stoppable ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
  if (state == SERVICE_START_PENDING) status.dwWaitHint = 10000;
  SetServiceStatus(g_status_handle, &status);
}

bool start_hangs() {
  std::error_code ignored;
  return fs::exists(state_folder() / L"VELLUMCREST_FAKE_START_PENDING", ignored);
}

DWORD WINAPI control_handler(DWORD control, DWORD, void*, void*) {
  if (control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_SHUTDOWN) {
    report(SERVICE_STOP_PENDING);
    SetEvent(g_stop_event);
  }
  return NO_ERROR;
}

void WINAPI service_main(DWORD argc, wchar_t** argv) {
  g_service_name = argc > 0 ? argv[0] : L"";
  g_status_handle = RegisterServiceCtrlHandlerExW(g_service_name.c_str(), control_handler, nullptr);
  if (g_status_handle == nullptr) return;
  g_stop_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  record({{"event", "service-start"}, {"service", utf8(g_service_name)}, {"environment", environment()}});
  report(start_hangs() ? SERVICE_START_PENDING : SERVICE_RUNNING);
  WaitForSingleObject(g_stop_event, INFINITE);
  record({{"event", "service-stop"}, {"service", utf8(g_service_name)}});
  CloseHandle(g_stop_event);
  report(SERVICE_STOPPED);
}

int run_as_service() {
  wchar_t empty_name[] = L"";
  SERVICE_TABLE_ENTRYW table[] = {{empty_name, service_main}, {nullptr, nullptr}};
  if (StartServiceCtrlDispatcherW(table)) return 0;
  // Started by hand rather than by the service manager.
  record({{"event", "console-start"}});
  std::printf("fake agent: started outside the service manager\n");
  return 0;
}

// --- services by hand, for the installer parts ---------------------------------------------

struct ServiceHandle {
  SC_HANDLE handle = nullptr;
  explicit ServiceHandle(SC_HANDLE h) : handle(h) {}
  ServiceHandle(const ServiceHandle&) = delete;
  ServiceHandle& operator=(const ServiceHandle&) = delete;
  ~ServiceHandle() {
    if (handle != nullptr) CloseServiceHandle(handle);
  }
};

bool create_service(const wchar_t* name, const wchar_t* display_name, const fs::path& program, bool start) {
  ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (manager.handle == nullptr) return false;
  const std::wstring command = L"\"" + program.wstring() + L"\"";
  ServiceHandle service(CreateServiceW(manager.handle, name, display_name, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                       SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, command.c_str(), nullptr, nullptr,
                                       nullptr, nullptr, nullptr));
  if (service.handle == nullptr) return GetLastError() == ERROR_SERVICE_EXISTS;
  return !start || StartServiceW(service.handle, 0, nullptr) != 0;
}

bool delete_service(const wchar_t* name) {
  ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (manager.handle == nullptr) return false;
  ServiceHandle service(OpenServiceW(manager.handle, name, SERVICE_ALL_ACCESS));
  if (service.handle == nullptr) return GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST;
  SERVICE_STATUS status{};
  if (ControlService(service.handle, SERVICE_CONTROL_STOP, &status)) {
    for (int i = 0; i < 600 && QueryServiceStatus(service.handle, &status) && status.dwCurrentState != SERVICE_STOPPED; ++i) {
      Sleep(100);
    }
  }
  return DeleteService(service.handle) != 0;
}

bool copy_over(const fs::path& source, const fs::path& target) {
  return CopyFileW(source.c_str(), target.c_str(), FALSE) != 0;
}

fs::path program_files() { return known_folder_variable(L"ProgramFiles", L"C:\\Program Files"); }

int install_alloy(int argc, wchar_t** argv) {
  record({{"event", "alloy-installer"}});
  if (argc != 2 || std::wcscmp(argv[1], L"/S") != 0) return 2;
  if (const int code = forced_exit_code(); code >= 0) return code;
  const fs::path folder = program_files() / L"GrafanaLabs" / L"Alloy";
  std::error_code error;
  fs::create_directories(folder, error);
  if (!copy_over(own_path(), folder / L"alloy-windows-amd64.exe") || !copy_over(own_path(), folder / L"uninstall.exe")) {
    return 3;
  }
  return create_service(L"Alloy", L"Alloy", folder / L"alloy-windows-amd64.exe", false) ? 0 : 4;
}

// Like the upstream uninstaller, it reads "_?=" as the rest of the command line, unquoted.
int uninstall_alloy(int argc, wchar_t** argv) {
  record({{"event", "alloy-uninstaller"}});
  const std::wstring line = GetCommandLineW();
  const std::size_t in_place = line.find(L" _?=");
  if (argc < 3 || std::wcscmp(argv[1], L"/S") != 0 || in_place == std::wstring::npos) return 2;
  const fs::path folder = line.substr(in_place + 4);
  if (const int code = forced_exit_code(); code >= 0) return code;
  if (!delete_service(L"Alloy")) return 4;
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\GrafanaLabs\\Alloy");
  std::error_code ignored;
  fs::remove(folder / L"alloy-windows-amd64.exe", ignored);
  return 0;
}

int elastic_agent(int argc, wchar_t** argv) {
  const std::wstring verb = argv[1];
  record({{"event", "elastic-agent-" + utf8(verb)}});
  if (const int code = forced_exit_code(); code >= 0) return code;
  const fs::path folder = program_files() / L"Elastic" / L"Agent";
  if (verb == L"install") {
    const std::string kill_stage = take_kill_request();
    if (kill_stage == "before-service") {
      kill_caller();
      return 9;
    }
    // Like the real agent, it repeats its command line: the tests check that the token is
    // redacted on its way to the user.
    std::wstring line;
    for (int i = 1; i < argc; ++i) line += (i > 1 ? L" " : L"") + std::wstring(argv[i]);
    std::printf("Installing Elastic Agent: %s\n", utf8(line).c_str());
    std::error_code error;
    fs::create_directories(folder, error);
    if (!copy_over(own_path(), folder / L"elastic-agent.exe")) return 3;
    if (!create_service(L"Elastic Agent", L"Elastic Agent", folder / L"elastic-agent.exe", true)) return 4;
    if (kill_stage == "after-service") {
      kill_caller();
      return 9;
    }
    std::printf("Elastic Agent has been successfully installed.\n");
    return 0;
  }
  if (verb == L"uninstall" && argc == 3 && std::wcscmp(argv[2], L"--force") == 0) {
    if (!delete_service(L"Elastic Agent")) return 4;
    std::printf("Elastic Agent has been uninstalled.\n");
    return 0;
  }
  return 2;
}

int hold_lock(int argc, wchar_t** argv) {
  if (argc != 3) return 2;
  const std::wstring name = argv[1];
  const bool file = name.size() > 2 && name[1] == L':';
  HANDLE held = file ? CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)
                     : CreateMutexW(nullptr, TRUE, name.c_str());
  if (file ? held == INVALID_HANDLE_VALUE : (held == nullptr || GetLastError() == ERROR_ALREADY_EXISTS)) return 3;
  const fs::path ready = argv[2];
  std::ofstream(ready) << "ready\n";
  std::error_code ignored;
  // Up to five minutes: longer than a run waits for a busy kind.
  for (int i = 0; i < 3000 && fs::exists(ready, ignored); ++i) Sleep(100);
  if (!file) ReleaseMutex(held);
  CloseHandle(held);
  return 0;
}

// One pass over the running processes: ends the roots named NAME and every process whose parent
// was ended, in this pass or an earlier one (a child started in between still has its parent's
// identifier). Returns how many it ended.
int end_tree_pass(const std::wstring& name, std::vector<DWORD>& ended) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  std::vector<PROCESSENTRY32W> processes;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) processes.push_back(entry);
  CloseHandle(snapshot);
  const auto was_ended = [&ended](DWORD id) { return std::find(ended.begin(), ended.end(), id) != ended.end(); };
  const DWORD self = GetCurrentProcessId();
  int count = 0;
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& process : processes) {
      if (process.th32ProcessID == self || was_ended(process.th32ProcessID)) continue;
      if (_wcsicmp(process.szExeFile, name.c_str()) != 0 && !was_ended(process.th32ParentProcessID)) continue;
      ended.push_back(process.th32ProcessID);
      grew = true;
      if (HANDLE handle = OpenProcess(PROCESS_TERMINATE, FALSE, process.th32ProcessID); handle != nullptr) {
        if (TerminateProcess(handle, 1)) ++count;
        CloseHandle(handle);
      }
    }
  }
  return count;
}

int kill_tree(int argc, wchar_t** argv) {
  if (argc != 3) return 2;
  const std::wstring name = argv[1];
  const fs::path trigger = argv[2];
  std::error_code ignored;
  for (int i = 0; i < 30000 && !fs::exists(trigger, ignored); ++i) Sleep(10);
  std::vector<DWORD> ended;
  int count = 0;
  // A few passes: a process that was being started during one pass is ended in the next.
  for (int pass = 0; pass < 5; ++pass) {
    count += end_tree_pass(name, ended);
    Sleep(50);
  }
  record({{"event", "killed-tree"}, {"count", count}});
  std::printf("%d\n", count);
  return count > 0 ? 0 : 3;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::wstring name = own_path().stem().wstring();
  for (auto& c : name) c = static_cast<wchar_t>(towlower(c));
  if (name == L"alloy-installer-windows-amd64") return install_alloy(argc, argv);
  if (name == L"uninstall") return uninstall_alloy(argc, argv);
  if (name == L"hold-lock") return hold_lock(argc, argv);
  if (name == L"kill-tree") return kill_tree(argc, argv);
  if (name == L"elastic-agent" && argc >= 2) return elastic_agent(argc, argv);
  return run_as_service();
}

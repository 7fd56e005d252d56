// Stands in for powershell.exe in the Wine test. Its settings, the VC_STANDIN_... names below,
// come from "standin.json" beside it (an object of texts). Reads its standard input to the end,
// as the bootstrap command does, then records into the folder VC_STANDIN_RECORD:
//   record.json  {"command_line", "arguments" (as CommandLineToArgvW splits them, program first),
//                 "console_window" (whether it got a console window), "environment", "module"}
//   stdin.bin    the bytes it read
// and plays back the bytes of the files VC_STANDIN_STDOUT and VC_STANDIN_STDERR (when set) on
// its standard output and error, ending with the exit code VC_STANDIN_EXIT (default 0). With
// VC_STANDIN_WAIT_FOR set it waits, after playing back, until that file exists, so a test can look
// at a run that is still under way.
//   VC_STANDIN_TRY_RENAME=1      first tries to rename the file VELLUMCREST_SETUP_EXE names (and
//                                puts it back when that works); record.json gets "rename_error",
//                                the system error code, 0 when the rename worked
//   VC_STANDIN_COPY_SETUP_EXE=1  copies the file VELLUMCREST_SETUP_EXE names, as it is while the
//                                script runs, to "setup-exe.bin" in the record folder
//   VC_STANDIN_LEAVE_BEHIND=1    before it ends, starts a copy of itself that inherits its output
//                                pipes, writes "held" to them and keeps them open until the file
//                                "release" appears in the record folder (at most two minutes);
//                                it creates "left-behind-started" and "left-behind-ended" there

#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

std::string utf8(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

std::wstring variable(const wchar_t* name) {
  wchar_t value[32768];
  const DWORD length = GetEnvironmentVariableW(name, value, 32768);
  return length > 0 && length < 32768 ? std::wstring(value, length) : std::wstring();
}

std::wstring wide(const std::string& text) {
  if (text.empty()) return {};
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

// A VC_STANDIN_ setting: from "standin.json" beside this program, which the test writes, since
// the bootstrapper passes none of its caller's variables on; empty when not set.
std::wstring setting(const wchar_t* name) {
  wchar_t module[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, module, MAX_PATH);
  std::ifstream in(std::filesystem::path(std::wstring_view(module, length)).parent_path() / L"standin.json",
                   std::ios::binary);
  if (!in) return {};
  const json settings = json::parse(in, nullptr, false);
  const std::string key = utf8(name);
  if (!settings.is_object() || !settings.contains(key) || !settings[key].is_string()) return {};
  return wide(settings[key].get<std::string>());
}

std::string read_all(HANDLE handle) {
  std::string bytes;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(handle, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
  return bytes;
}

void play_back(const std::wstring& file, DWORD std_handle) {
  if (file.empty()) return;
  std::ifstream in(std::filesystem::path(file), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  DWORD written = 0;
  WriteFile(GetStdHandle(std_handle), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

json arguments() {
  int count = 0;
  struct Free {
    void operator()(wchar_t** argv) const { LocalFree(argv); }
  };
  const std::unique_ptr<wchar_t*, Free> argv(CommandLineToArgvW(GetCommandLineW(), &count));
  json list = json::array();
  for (int i = 0; argv && i < count; ++i) list.push_back(utf8(argv.get()[i]));
  return list;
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

// Renames the executable the script would call back, and puts it back; the error code, or 0.
DWORD try_rename(const std::wstring& path) {
  if (path.empty()) return ERROR_INVALID_PARAMETER;
  const std::wstring moved = path + L".moved";
  if (!MoveFileExW(path.c_str(), moved.c_str(), 0)) return GetLastError();
  MoveFileExW(moved.c_str(), path.c_str(), 0);
  return 0;
}

void wait_for_file(const std::filesystem::path& file, DWORD most_ms) {
  for (DWORD waited = 0; waited < most_ms && !std::filesystem::exists(file); waited += 50) Sleep(50);
}

// Starts the copy that holds our output pipes open, and waits until it has written its line.
void leave_behind(const std::filesystem::path& folder) {
  wchar_t module[MAX_PATH];
  GetModuleFileNameW(nullptr, module, MAX_PATH);
  std::wstring command_line = L"\"" + std::wstring(module) + L"\" --hold-output";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  for (const DWORD id : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    SetHandleInformation(GetStdHandle(id), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  }
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(module, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &started)) {
    return;
  }
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  wait_for_file(folder / L"left-behind-started", 60000);
}

int hold_output() {
  const std::filesystem::path folder = setting(L"VC_STANDIN_RECORD");
  const std::string line = "held\r\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  std::ofstream(folder / L"left-behind-started") << "started";
  wait_for_file(folder / L"release", 120000);
  std::ofstream(folder / L"left-behind-ended") << "ended";
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 2 && std::wstring_view(argv[1]) == L"--hold-output") return hold_output();
  // A PowerShell that ends before it reads its input, as one held to the constrained language.
  if (setting(L"VC_STANDIN_UNREAD_INPUT") == L"1") {
    CloseHandle(GetStdHandle(STD_INPUT_HANDLE));
    play_back(setting(L"VC_STANDIN_STDOUT"), STD_OUTPUT_HANDLE);
    const std::wstring code = setting(L"VC_STANDIN_EXIT");
    return code.empty() ? 0 : static_cast<int>(std::wcstoul(code.c_str(), nullptr, 10));
  }
  const std::string input = read_all(GetStdHandle(STD_INPUT_HANDLE));
  const std::filesystem::path folder = setting(L"VC_STANDIN_RECORD");
  if (folder.empty()) return 99;

  wchar_t module[MAX_PATH];
  const DWORD module_length = GetModuleFileNameW(nullptr, module, MAX_PATH);
  wchar_t directory[MAX_PATH];
  const DWORD directory_length = GetCurrentDirectoryW(MAX_PATH, directory);
  json record = {{"command_line", utf8(GetCommandLineW())},
                 {"working_directory", utf8(std::wstring_view(directory, directory_length))},
                 {"arguments", arguments()},
                 {"console_window", GetConsoleWindow() != nullptr},
                 {"environment", environment()},
                 {"module", utf8(std::wstring_view(module, module_length))}};
  if (setting(L"VC_STANDIN_TRY_RENAME") == L"1") record["rename_error"] = try_rename(variable(L"VELLUMCREST_SETUP_EXE"));
  if (setting(L"VC_STANDIN_COPY_SETUP_EXE") == L"1") {
    CopyFileW(variable(L"VELLUMCREST_SETUP_EXE").c_str(), (folder / L"setup-exe.bin").c_str(), FALSE);
  }
  std::ofstream(folder / L"record.json", std::ios::binary)
      << record.dump(-1, ' ', false, json::error_handler_t::replace);
  std::ofstream(folder / L"stdin.bin", std::ios::binary) << input;

  play_back(setting(L"VC_STANDIN_STDOUT"), STD_OUTPUT_HANDLE);
  play_back(setting(L"VC_STANDIN_STDERR"), STD_ERROR_HANDLE);
  const std::wstring wait_for = setting(L"VC_STANDIN_WAIT_FOR");
  while (!wait_for.empty() && GetFileAttributesW(wait_for.c_str()) == INVALID_FILE_ATTRIBUTES) Sleep(50);
  if (setting(L"VC_STANDIN_LEAVE_BEHIND") == L"1") leave_behind(folder);
  const std::wstring exit_code = setting(L"VC_STANDIN_EXIT");
  return exit_code.empty() ? 0 : static_cast<int>(std::wcstoul(exit_code.c_str(), nullptr, 10));
}

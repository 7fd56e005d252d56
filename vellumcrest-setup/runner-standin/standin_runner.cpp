// Development stand-in for the agent runner. It is embedded in development builds in place of
// the real runner image, honours the runner's command line, and records each call so tests can
// check what the install script asked of it. It creates no service and enrolls nowhere.
//   install --server-url URL     (enrollment token in VELLUMCREST_ENROLLMENT_TOKEN)
//   uninstall [--purge]
// Each accepted call appends one line to the file named by VELLUMCREST_STANDIN_RECORD, or by the
// first line of "standin-runner-record.path" in the ProgramData folder (the setup program passes
// none of its caller's variables on), or else to "standin-runner-record.txt" beside the
// executable. The token itself is never recorded: only
// its length and whether it carries the enrollment-token prefix. With
// VELLUMCREST_STANDIN_ECHO_TOKEN set to "1", an install prints the token in an output line, as a
// careless agent might, so that tests can see the caller redact it.

#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view kHelp =
    "Development stand-in for the Vellumcrest agent runner.\n"
    "It creates no real service and enrolls nowhere: it only records each call, so that the\n"
    "setup program can be tested without the real agent.\n"
    "\n"
    "usage: vellumcrest-agent install --server-url URL   (token in VELLUMCREST_ENROLLMENT_TOKEN)\n"
    "       vellumcrest-agent uninstall [--purge]\n"
    "\n"
    "VELLUMCREST_STANDIN_RECORD      file that receives one line per call (default: the file\n"
    "                                that %ProgramData%\\standin-runner-record.path names, else\n"
    "                                standin-runner-record.txt beside this program)\n"
    "VELLUMCREST_STANDIN_ECHO_TOKEN  \"1\": print the enrollment token, to test redaction\n";

std::string utf8(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

// The variable's value, or nothing when it is not set.
std::optional<std::wstring> variable(const wchar_t* name) {
  std::vector<wchar_t> buffer(256);
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD length = GetEnvironmentVariableW(name, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::wstring();
    }
    if (length < buffer.size()) return std::wstring(buffer.data(), length);
    buffer.resize(length);
  }
}

std::filesystem::path own_directory() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return std::filesystem::current_path();
    if (length < buffer.size()) return std::filesystem::path(std::wstring(buffer.data(), length)).parent_path();
    buffer.resize(buffer.size() * 2);
  }
}

std::filesystem::path record_path() {
  if (const auto named = variable(L"VELLUMCREST_STANDIN_RECORD"); named && !named->empty()) return *named;
  if (const auto data = variable(L"ProgramData"); data && !data->empty()) {
    std::ifstream pointer(std::filesystem::path(*data) / L"standin-runner-record.path", std::ios::binary);
    std::string line;
    if (pointer && std::getline(pointer, line) && !line.empty()) {
      const int size = MultiByteToWideChar(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), nullptr, 0);
      std::wstring wide(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
      MultiByteToWideChar(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), wide.data(), size);
      if (!wide.empty()) return wide;
    }
  }
  return own_directory() / L"standin-runner-record.txt";
}

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
      out += escape;
    } else {
      out += c;
    }
  }
  return out + '"';
}

void print(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

int usage() {
  print(stderr, "vellumcrest-agent stand-in: expected install --server-url URL or uninstall [--purge]\n");
  return 2;
}

int install(std::wstring_view server_url, std::string& record) {
  if (server_url.empty()) {
    print(stderr, "vellumcrest-agent stand-in: the server URL is empty\n");
    return 2;
  }
  const auto token = variable(L"VELLUMCREST_ENROLLMENT_TOKEN");
  if (!token || token->empty()) {
    print(stderr, "vellumcrest-agent stand-in: VELLUMCREST_ENROLLMENT_TOKEN is not set; nothing was installed\n");
    return 1;
  }
  const std::string token_text = utf8(*token);
  if (variable(L"VELLUMCREST_STANDIN_ECHO_TOKEN") == L"1") print(stdout, "enrolling with token " + token_text + "\n");
  record = "{\"command\":\"install\",\"server_url\":" + json_string(utf8(server_url)) +
           ",\"token_length\":" + std::to_string(token_text.size()) +
           ",\"token_prefix_ok\":" + (token_text.starts_with("vce_") ? "true" : "false");
  // The proxy the runner would enroll through, recorded only when it is given one.
  if (const auto proxy = variable(L"HTTPS_PROXY")) record += ",\"https_proxy\":" + json_string(utf8(*proxy));
  record += "}";
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::vector<std::wstring_view> args(argv + 1, argv + argc);
  if (args.size() == 1 && (args[0] == L"--help" || args[0] == L"-h" || args[0] == L"help")) {
    print(stdout, kHelp);
    return 0;
  }
  std::string record;
  if (!args.empty() && args[0] == L"install") {
    if (args.size() != 3 || args[1] != L"--server-url") {
      print(stderr, "vellumcrest-agent stand-in: install needs --server-url URL\n");
      return 2;
    }
    if (const int code = install(args[2], record); code != 0) return code;
  } else if (!args.empty() && args[0] == L"uninstall" && args.size() <= 2) {
    if (args.size() == 2 && args[1] != L"--purge") return usage();
    record = std::string("{\"command\":\"uninstall\",\"purge\":") + (args.size() == 2 ? "true" : "false") + "}";
  } else {
    return usage();
  }
  std::ofstream out(record_path(), std::ios::app | std::ios::binary);
  out << record << '\n';
  out.close();
  if (!out) {
    print(stderr, "vellumcrest-agent stand-in: the call could not be recorded\n");
    return 1;
  }
  print(stdout, "development stand-in runner: " + utf8(args[0]) + " recorded; no service was changed\n");
  return 0;
}

// Runs the setup worker the way the bootstrapper does (GUI subsystem, worker thread, progress
// channel) on one fixed request and prints, one JSON object a line on standard output:
//   {"exe": path} {"environment": [entries]}  then  {"line": text}...  {"finished": code}
// or {"disconnected": true} when the worker ends without a result.
//
//   vc-script-host-probe install | uninstall | uninstall-purge | activate | watch

#include <windows.h>

#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "script_host/progress_channel.h"
#include "script_host/setup_worker.h"
#include "system/child_process.h"
#include "system/own_executable.h"
#include "windows/wide_text.h"

namespace {

using nlohmann::json;

void print(const json& record) {
  const std::string text = record.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

json request_for(std::wstring_view kind) {
  if (kind == L"install") {
    return {{"action", "install"},
            {"agent", "vector"},
            {"profile",
             {{"format", 1}, {"agent", "vector"}, {"mode", "enroll"}, {"agent_url", "https://vc.example/agent/"},
              {"enrollment_token", "vcet_wine_token_0123"}}}};
  }
  if (kind == L"uninstall") return {{"action", "uninstall"}, {"agent", "telegraf"}, {"purge", false}};
  if (kind == L"uninstall-purge") return {{"action", "uninstall"}, {"agent", "alloy"}, {"purge", true}};
  if (kind == L"activate") return {{"action", "activate"}, {"agent", "telegraf"}};
  return {{"action", "watch"}, {"agent", "vector"}};
}

json environment() {
  struct Free {
    void operator()(wchar_t* block) const { FreeEnvironmentStringsW(block); }
  };
  const std::unique_ptr<wchar_t, Free> block(GetEnvironmentStringsW());
  json entries = json::array();
  for (const wchar_t* entry = block.get(); *entry != L'\0'; entry += wcslen(entry) + 1) {
    entries.push_back(vellumcrest::narrow(entry));
  }
  return entries;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR command_line, int) {
  print({{"exe", vellumcrest::narrow(vellumcrest::own_executable_path().value_or(std::wstring()))}});
  print({{"environment", environment()}});

  auto [sender, receiver] = vellumcrest::make_progress_channel();
  std::thread worker(vellumcrest::run_setup_worker, request_for(command_line), std::move(sender));
  std::int32_t exit_code = 1;
  bool finished = false;
  while (std::optional<vellumcrest::ProgressEvent> event = receiver.receive()) {
    if (const auto* line = std::get_if<vellumcrest::ProgressEvent::Line>(&event->kind)) {
      print({{"line", line->text}});
      continue;
    }
    exit_code = std::get<vellumcrest::ProgressEvent::Finished>(event->kind).exit_code;
    finished = true;
    break;
  }
  // Finished or a disconnected channel: the worker is past its last send. Joined before the
  // process exit tears the runtime down under it.
  worker.join();
  print(finished ? json{{"finished", exit_code}} : json{{"disconnected", true}});
  return exit_code;
}

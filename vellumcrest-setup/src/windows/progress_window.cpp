#include "windows/progress_window.h"

#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "windows/wide_text.h"

namespace vellumcrest {
namespace {

constexpr wchar_t kClassName[] = L"VellumcrestSetupProgress";
constexpr DWORD kWindowStyle = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
constexpr DWORD kLogStyle = WS_CHILD | WS_VISIBLE | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL | ES_READONLY;
constexpr DWORD kButtonStyle = WS_CHILD | WS_VISIBLE | WS_TABSTOP;
constexpr int kLogId = 0;
constexpr int kCloseId = 1;
constexpr UINT_PTR kTimerId = 1;
constexpr UINT kTimerPeriodMs = 100;

struct WindowState {
  ProgressReceiver receiver;
  std::optional<int> result;  // present once the run has finished
  HWND log = nullptr;
  HWND close = nullptr;
};

// Appends the text at the end of the log, where the caret stays (a start of -1 drops any
// selection); the change cannot be undone.
void append_to_log(const WindowState& state, std::string& text) {
  if (text.empty()) return;
  const std::wstring wide = widen(text);
  text.clear();
  SendMessageW(state.log, EM_SETSEL, static_cast<WPARAM>(-1), -1);
  SendMessageW(state.log, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(wide.c_str()));
}

// Adds one line to the text of the next append. The control takes text up to a NUL, so a line
// holding one shows only up to it, without its line break, as it would appended alone.
void add_line(std::string& text, std::string_view line) {
  const std::size_t nul = line.find('\0');
  text.append(line.substr(0, nul));
  if (nul == std::string_view::npos) text.append("\r\n");
}

void finish(HWND window, WindowState& state, int exit_code) {
  state.result = exit_code;
  EnableWindow(state.close, TRUE);
  EnableMenuItem(GetSystemMenu(window, FALSE), SC_CLOSE, MF_BYCOMMAND | MF_ENABLED);
  SetWindowTextW(window, exit_code == 0 ? L"Vellumcrest Setup - complete" : L"Vellumcrest Setup - needs attention");
}

// Takes everything queued without waiting, so a burst of lines costs one tick, and one append
// to the log: appending line by line made a long log take minutes to show under Wine.
void drain_channel(HWND window, WindowState& state) {
  std::string text;
  for (;;) {
    auto event = state.receiver.try_receive();
    if (!event) {
      append_to_log(state, text);
      // A worker that ended without a result would leave the window unclosable forever.
      if (event.error() == ChannelStatus::Disconnected && !state.result) finish(window, state, 1);
      return;
    }
    if (const auto* line = std::get_if<ProgressEvent::Line>(&event->kind)) {
      add_line(text, line->text);
    } else {
      append_to_log(state, text);
      finish(window, state, std::get<ProgressEvent::Finished>(event->kind).exit_code);
    }
  }
}

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* state = reinterpret_cast<WindowState*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (state == nullptr) return DefWindowProcW(window, message, wparam, lparam);
  switch (message) {
    case WM_TIMER:
      drain_channel(window, *state);
      return 0;
    case WM_COMMAND:
      if (LOWORD(wparam) != kCloseId) break;
      [[fallthrough]];
    case WM_CLOSE:
      if (state->result) DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(state->result.value_or(1));
      return 0;
    default:
      break;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

HWND create_child(HWND parent, const wchar_t* window_class, const wchar_t* text, DWORD ex_style, DWORD style,
                  int x, int y, int width, int height, int id, HINSTANCE instance) {
  HWND child = CreateWindowExW(ex_style, window_class, text, style, x, y, width, height, parent,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
  SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), TRUE);
  return child;
}

}  // namespace

Result<int> run_progress_window(AgentKind kind, ProgressReceiver receiver) {
  const HINSTANCE instance = GetModuleHandleW(nullptr);

  WNDCLASSW window_class{};
  window_class.lpfnWndProc = window_procedure;
  window_class.hInstance = instance;
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
  window_class.lpszClassName = kClassName;
  if (RegisterClassW(&window_class) == 0) return std::unexpected(Error("registering setup window"));

  const std::wstring title = widen("Vellumcrest Setup - " + std::string(agent_kind_label(kind)));
  HWND window = CreateWindowExW(0, kClassName, title.c_str(), kWindowStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                                720, 480, nullptr, nullptr, instance, nullptr);
  if (window == nullptr) return std::unexpected(Error("creating setup window"));

  auto state = std::make_unique<WindowState>(WindowState{.receiver = std::move(receiver), .result = std::nullopt});
  state->log = create_child(window, L"EDIT", L"", WS_EX_CLIENTEDGE, kLogStyle, 16, 16, 672, 356, kLogId, instance);
  // The default limit of about 32K characters cut off the end of a long log, where the reason
  // for a failure comes. Zero lifts it to the most the control holds, far above any run's log.
  SendMessageW(state->log, EM_SETLIMITTEXT, 0, 0);
  state->close = create_child(window, L"BUTTON", L"Close", 0, kButtonStyle, 584, 388, 104, 32, kCloseId, instance);
  EnableWindow(state->close, FALSE);
  EnableMenuItem(GetSystemMenu(window, FALSE), SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state.get()));
  SetTimer(window, kTimerId, kTimerPeriodMs, nullptr);
  ShowWindow(window, SW_SHOW);

  MSG message{};
  BOOL got;
  while ((got = GetMessageW(&message, nullptr, 0, 0)) > 0) {
    if (!IsDialogMessageW(window, &message)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  if (got < 0 && IsWindow(window)) {
    // The loop broke without a quit message; the window still exists.
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    DestroyWindow(window);
  }
  // Without a result the worker may still be running the script: an error, not an exit code.
  if (!state->result) return std::unexpected(Error("setup window closed before the run finished"));
  if (got < 0) return *state->result;
  return static_cast<int>(static_cast<std::uint32_t>(message.wParam));
}

}  // namespace vellumcrest

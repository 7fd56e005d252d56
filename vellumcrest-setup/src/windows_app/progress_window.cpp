#include "windows_app/progress_window.h"

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "agent_kinds/agent_kinds.h"
#include "setup_window/elapsed_status.h"
#include "setup_window/window_layout.h"
#include "windows/wide_text.h"
#include "windows_app/display_scaling.h"

namespace vellumcrest {
namespace {

constexpr wchar_t kClassName[] = L"VellumcrestSetupProgress";
constexpr DWORD kWindowStyle = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
constexpr DWORD kLogStyle = WS_CHILD | WS_VISIBLE | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL | ES_READONLY;
constexpr DWORD kButtonStyle = WS_CHILD | WS_VISIBLE | WS_TABSTOP;
constexpr DWORD kStatusStyle = WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX;
constexpr int kLogId = 0;
constexpr int kCloseId = 1;
constexpr int kStatusId = 2;
constexpr UINT_PTR kTimerId = 1;
constexpr UINT kTimerPeriodMs = 100;
// The outer size at the default density; elsewhere the client area scales with the density.
constexpr int kDefaultWidth = 720;
constexpr int kDefaultHeight = 480;

struct FontDeleter {
  void operator()(HFONT font) const { DeleteObject(font); }
};
using OwnedFont = std::unique_ptr<std::remove_pointer_t<HFONT>, FontDeleter>;

struct WindowState {
  ProgressReceiver receiver;
  std::optional<int> result;  // present once the run has finished
  HWND log = nullptr;
  HWND close = nullptr;
  HWND status = nullptr;
  ULONGLONG started_ms = 0;            // when the window opened, for the status line
  ULONGLONG status_seconds = ~0ULL;    // the whole seconds the status line shows
  OwnedFont font;  // the controls' font where the stock one does not fit; released after them
};

// The window's client size at the default density: the fixed outer size less the frame there.
SIZE default_client_size() {
  const SIZE frame = frame_size(kWindowStyle, 0, kDefaultDpi);
  return SIZE{kDefaultWidth - frame.cx, kDefaultHeight - frame.cy};
}

ProgressLayout layout_at(unsigned dpi) {
  const SIZE client = default_client_size();
  return progress_layout(static_cast<int>(client.cx), static_cast<int>(client.cy), dpi);
}

SIZE outer_size(const ProgressLayout& layout, unsigned dpi) {
  const SIZE frame = frame_size(kWindowStyle, 0, dpi);
  return SIZE{layout.client_width + frame.cx, layout.client_height + frame.cy};
}

// The stock GUI font where it has the layout's height (at the default density, and wherever the
// system made it for the window's density); elsewhere the same face at that height. Null stands
// for the stock font.
OwnedFont font_for(const ProgressLayout& layout) {
  LOGFONTW face{};
  if (GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof face, &face) == 0) return nullptr;
  if (face.lfHeight == -layout.font_height) return nullptr;
  face.lfHeight = -layout.font_height;
  face.lfWidth = 0;
  return OwnedFont(CreateFontIndirectW(&face));
}

void use_font(HWND control, HFONT font) {
  SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font ? font : GetStockObject(DEFAULT_GUI_FONT)), TRUE);
}

void move_control(HWND control, const Rect& rect) {
  MoveWindow(control, rect.left, rect.top, rect.width(), rect.height(), TRUE);
}

// The work area of the monitor the user is looking at: where the cursor is, else where the
// foreground window is.
Rect work_area_in_view() {
  HMONITOR monitor = nullptr;
  POINT cursor{};
  if (GetCursorPos(&cursor)) {
    monitor = MonitorFromPoint(cursor, MONITOR_DEFAULTTONEAREST);
  } else if (HWND foreground = GetForegroundWindow()) {
    monitor = MonitorFromWindow(foreground, MONITOR_DEFAULTTONEAREST);
  } else {
    monitor = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  }
  MONITORINFO info{};
  info.cbSize = sizeof info;
  RECT work{};
  if (GetMonitorInfoW(monitor, &info)) {
    work = info.rcWork;
  } else {
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  }
  return Rect{work.left, work.top, work.right, work.bottom};
}

// Lays the controls out at a new density in the rectangle the system suggests for it.
void rescale(HWND window, WindowState& state, unsigned dpi, const RECT& suggested) {
  SetWindowPos(window, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
               suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
  const ProgressLayout layout = layout_at(dpi);
  move_control(state.log, layout.log);
  move_control(state.close, layout.close);
  move_control(state.status, layout.status);
  OwnedFont font = font_for(layout);
  use_font(state.log, font.get());
  use_font(state.close, font.get());
  use_font(state.status, font.get());
  state.font = std::move(font);  // the controls no longer use the one it replaces
}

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

// Shows the time the run has taken so far, redrawn only when the whole seconds change.
void show_elapsed(WindowState& state) {
  const ULONGLONG seconds = (GetTickCount64() - state.started_ms) / 1000;
  if (seconds == state.status_seconds) return;
  state.status_seconds = seconds;
  const std::wstring text = widen(elapsed_status(std::chrono::seconds(static_cast<long long>(seconds))));
  SetWindowTextW(state.status, text.c_str());
}

void finish(HWND window, WindowState& state, int exit_code) {
  state.result = exit_code;
  SetWindowTextW(state.status, L"");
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
    case WM_CTLCOLORSTATIC:
      // The status line on the window's own background, not the dialog grey of a static control.
      if (reinterpret_cast<HWND>(lparam) == state->status) {
        const HDC context = reinterpret_cast<HDC>(wparam);
        SetTextColor(context, GetSysColor(COLOR_WINDOWTEXT));
        SetBkColor(context, GetSysColor(COLOR_WINDOW));
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
      }
      break;
    case WM_TIMER:
      drain_channel(window, *state);
      if (!state->result) show_elapsed(*state);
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
    case WM_GETDPISCALEDSIZE: {
      // The client area scales exactly; the frame is the system's at the new density.
      const auto dpi = static_cast<unsigned>(LOWORD(wparam));
      *reinterpret_cast<SIZE*>(lparam) = outer_size(layout_at(dpi), dpi);
      return TRUE;
    }
    case WM_DPICHANGED:
      rescale(window, *state, LOWORD(wparam), *reinterpret_cast<const RECT*>(lparam));
      return 0;
    default:
      break;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

HWND create_child(HWND parent, const wchar_t* window_class, const wchar_t* text, DWORD ex_style, DWORD style,
                  const Rect& rect, int id, HINSTANCE instance, HFONT font) {
  HWND child = CreateWindowExW(ex_style, window_class, text, style, rect.left, rect.top, rect.width(), rect.height(),
                               parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
  use_font(child, font);
  return child;
}

// Sizes the window for the density it was made at and centres it in the work area.
ProgressLayout place(HWND window, const Rect& work_area) {
  const unsigned dpi = dpi_of_window(window);
  const ProgressLayout layout = layout_at(dpi);
  const SIZE size = outer_size(layout, dpi);
  const Rect rect = centred_in(work_area, static_cast<int>(size.cx), static_cast<int>(size.cy));
  SetWindowPos(window, nullptr, rect.left, rect.top, rect.width(), rect.height(), SWP_NOZORDER | SWP_NOACTIVATE);
  return layout;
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

  // Made at its default size in the middle of the monitor in view, so that it takes that
  // monitor's density, and then sized for it.
  const std::wstring title = widen("Vellumcrest Setup - " + std::string(agent_kind_label(kind)));
  const Rect work_area = work_area_in_view();
  const Rect initial = centred_in(work_area, kDefaultWidth, kDefaultHeight);
  HWND window = CreateWindowExW(0, kClassName, title.c_str(), kWindowStyle, initial.left, initial.top,
                                initial.width(), initial.height(), nullptr, nullptr, instance, nullptr);
  if (window == nullptr) return std::unexpected(Error("creating setup window"));

  auto state = std::make_unique<WindowState>(WindowState{.receiver = std::move(receiver), .result = std::nullopt, .font = nullptr});
  const ProgressLayout layout = place(window, work_area);
  state->font = font_for(layout);
  state->log = create_child(window, L"EDIT", L"", WS_EX_CLIENTEDGE, kLogStyle, layout.log, kLogId, instance,
                            state->font.get());
  // The default limit of about 32K characters cut off the end of a long log, where the reason
  // for a failure comes. Zero lifts it to the most the control holds, far above any run's log.
  SendMessageW(state->log, EM_SETLIMITTEXT, 0, 0);
  state->close = create_child(window, L"BUTTON", L"Close", 0, kButtonStyle, layout.close, kCloseId, instance,
                              state->font.get());
  state->status = create_child(window, L"STATIC", L"", 0, kStatusStyle, layout.status, kStatusId, instance,
                               state->font.get());
  state->started_ms = GetTickCount64();
  show_elapsed(*state);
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

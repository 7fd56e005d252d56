// Test probe that runs inside Wine beside the program under test. It finds a top-level window
// by title (exact or prefix) and optional class, prints what a person would see as one line of
// JSON (with its rectangles in screen pixels, its monitor's work area and the line height of a
// log), and can press a button or send a message to it.
//
//   vc-window-probe show  --title T | --title-prefix T [--class C] [--timeout MS]
//   vc-window-probe click --title T ... --button TEXT
//   vc-window-probe send  --title T ... --message N [--wparam N] [--lparam N]
//   vc-window-probe dpi-changed --title T ... --dpi N --rect L,T,R,B
//                                                   (WM_DPICHANGED with that suggested rectangle)
//   vc-window-probe close --title T ...            (posts WM_CLOSE)
//   vc-window-probe gone  --title T ... [--timeout MS]  (waits until no such window exists)
//   vc-window-probe list                            (every visible top-level window)
//   vc-window-probe hold                            (keeps a hidden window until killed)
// Exit codes: 0 done, 1 no such window (or still there, for gone), 2 usage.

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <map>
#include <string>
#include <vector>

namespace {

struct Query {
  std::wstring title;
  bool prefix = false;
  std::wstring window_class;
};

std::string utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

std::string json_string(const std::wstring& text) {
  std::string out = "\"";
  for (char c : utf8(text)) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", byte);
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::wstring class_of(HWND window) {
  wchar_t name[256] = {};
  GetClassNameW(window, name, 256);
  return name;
}

// WM_GETTEXT is marshalled across processes, unlike GetWindowText for another process's controls.
std::wstring text_of(HWND window) {
  DWORD_PTR length = 0;
  SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 1000, &length);
  std::wstring text(length + 1, L'\0');
  DWORD_PTR copied = 0;
  SendMessageTimeoutW(window, WM_GETTEXT, length + 1, reinterpret_cast<LPARAM>(text.data()),
                      SMTO_ABORTIFHUNG, 1000, &copied);
  text.resize(copied);
  return text;
}

struct Search {
  const Query* query;
  HWND found = nullptr;
};

// The title as the window manager holds it: no message to a process that may be busy starting.
std::wstring title_of(HWND window) {
  wchar_t title[512] = {};
  const int length = InternalGetWindowText(window, title, 512);
  return std::wstring(title, static_cast<std::size_t>(length > 0 ? length : 0));
}

BOOL CALLBACK match_top_level(HWND window, LPARAM param) {
  auto* search = reinterpret_cast<Search*>(param);
  if (!IsWindowVisible(window)) return TRUE;
  const std::wstring title = title_of(window);
  const bool title_matches = search->query->prefix ? title.rfind(search->query->title, 0) == 0
                                                   : title == search->query->title;
  if (!title_matches) return TRUE;
  if (!search->query->window_class.empty() && class_of(window) != search->query->window_class) return TRUE;
  search->found = window;
  return FALSE;
}

HWND find_window(const Query& query, DWORD timeout_ms) {
  const ULONGLONG deadline = GetTickCount64() + timeout_ms;
  for (;;) {
    Search search{&query};
    EnumWindows(match_top_level, reinterpret_cast<LPARAM>(&search));
    if (search.found || GetTickCount64() >= deadline) return search.found;
    Sleep(50);
  }
}

BOOL CALLBACK collect_child(HWND child, LPARAM param) {
  reinterpret_cast<std::vector<HWND>*>(param)->push_back(child);
  return TRUE;
}

std::vector<HWND> children_of(HWND window) {
  std::vector<HWND> children;
  EnumChildWindows(window, collect_child, reinterpret_cast<LPARAM>(&children));
  return children;
}

std::string rect_json(const RECT& rect) {
  return "[" + std::to_string(rect.left) + "," + std::to_string(rect.top) + "," + std::to_string(rect.right) + "," +
         std::to_string(rect.bottom) + "]";
}

// The work area of the monitor that holds most of the window.
RECT work_area_of(HWND window) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &info);
  return info.rcWork;
}

// The height of one line of an edit control, as the distance between the tops of its first two
// visible lines; -1 when fewer than two lines are in view.
long line_height_of(HWND edit, DWORD_PTR first_visible, DWORD_PTR line_count) {
  if (first_visible + 1 >= line_count) return -1;
  long tops[2] = {};
  for (int i = 0; i < 2; ++i) {
    DWORD_PTR index = 0;
    DWORD_PTR position = 0;
    SendMessageTimeoutW(edit, EM_LINEINDEX, first_visible + i, 0, SMTO_ABORTIFHUNG, 1000, &index);
    SendMessageTimeoutW(edit, EM_POSFROMCHAR, index, 0, SMTO_ABORTIFHUNG, 1000, &position);
    tops[i] = static_cast<short>(HIWORD(position));
  }
  return tops[1] - tops[0];
}

std::string system_menu_close_state(HWND window) {
  HMENU menu = GetSystemMenu(window, FALSE);
  if (menu == nullptr) return "none";
  const UINT state = GetMenuState(menu, SC_CLOSE, MF_BYCOMMAND);
  if (state == static_cast<UINT>(-1)) return "none";
  return (state & (MF_GRAYED | MF_DISABLED)) ? "disabled" : "enabled";
}

void print_window(HWND window) {
  RECT rect{};
  GetWindowRect(window, &rect);
  RECT client{};
  GetClientRect(window, &client);
  std::string out = "{\"title\":" + json_string(title_of(window)) +
                    ",\"class\":" + json_string(class_of(window)) +
                    ",\"enabled\":" + (IsWindowEnabled(window) ? "true" : "false") +
                    ",\"owner\":" + (GetWindow(window, GW_OWNER) ? "true" : "false") +
                    ",\"style\":" + std::to_string(GetWindowLongW(window, GWL_STYLE) & 0xFFFFFFFFu) +
                    ",\"width\":" + std::to_string(rect.right - rect.left) +
                    ",\"height\":" + std::to_string(rect.bottom - rect.top) +
                    ",\"rect\":" + rect_json(rect) + ",\"client_width\":" + std::to_string(client.right) +
                    ",\"client_height\":" + std::to_string(client.bottom) +
                    ",\"work_area\":" + rect_json(work_area_of(window)) +
                    ",\"sysmenu_close\":\"" + system_menu_close_state(window) + "\",\"children\":[";
  bool first = true;
  for (HWND child : children_of(window)) {
    if (!first) out += ",";
    first = false;
    out += "{\"id\":" + std::to_string(GetDlgCtrlID(child)) + ",\"class\":" + json_string(class_of(child)) +
           ",\"text\":" + json_string(text_of(child)) +
           ",\"enabled\":" + (IsWindowEnabled(child) ? "true" : "false") +
           ",\"style\":" + std::to_string(GetWindowLongW(child, GWL_STYLE) & 0xFFFFFFFFu);
    RECT child_rect{};
    GetWindowRect(child, &child_rect);
    out += ",\"width\":" + std::to_string(child_rect.right - child_rect.left) +
           ",\"height\":" + std::to_string(child_rect.bottom - child_rect.top);
    if (class_of(child) == L"Edit") {
      // Which part of a log is in view: its first visible line, of how many.
      DWORD_PTR first_visible = 0;
      DWORD_PTR line_count = 0;
      SendMessageTimeoutW(child, EM_GETFIRSTVISIBLELINE, 0, 0, SMTO_ABORTIFHUNG, 1000, &first_visible);
      SendMessageTimeoutW(child, EM_GETLINECOUNT, 0, 0, SMTO_ABORTIFHUNG, 1000, &line_count);
      out += ",\"first_visible_line\":" + std::to_string(first_visible) + ",\"line_count\":" + std::to_string(line_count) +
             ",\"line_height\":" + std::to_string(line_height_of(child, first_visible, line_count));
    }
    out += "}";
  }
  out += "]}\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

// Sends WM_DPICHANGED as the system does when a window moves to a monitor of another density.
// Its suggested rectangle travels by pointer, so it is placed in the window's own process.
int send_dpi_changed(HWND window, unsigned dpi, const RECT& suggested) {
  DWORD process_id = 0;
  GetWindowThreadProcessId(window, &process_id);
  HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_WRITE, FALSE, process_id);
  if (process == nullptr) return 1;
  void* remote = VirtualAllocEx(process, nullptr, sizeof suggested, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  int code = 1;
  if (remote != nullptr && WriteProcessMemory(process, remote, &suggested, sizeof suggested, nullptr)) {
    DWORD_PTR result = 0;
    if (SendMessageTimeoutW(window, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(remote),
                            SMTO_ABORTIFHUNG, 5000, &result)) {
      code = 0;
    }
  }
  if (remote != nullptr) VirtualFreeEx(process, remote, 0, MEM_RELEASE);
  CloseHandle(process);
  return code;
}

int usage() {
  std::fputs("usage: vc-window-probe show|click|send|dpi-changed|close|gone --title T|--title-prefix T "
             "[--class C] [--timeout MS] [--button TEXT] [--message N --wparam N --lparam N] "
             "[--dpi N --rect L,T,R,B]\n",
             stderr);
  return 2;
}

}  // namespace

BOOL CALLBACK print_top_level(HWND window, LPARAM) {
  if (IsWindowVisible(window)) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    const std::string line = "{\"title\":" + json_string(title_of(window)) + ",\"class\":" +
                             json_string(class_of(window)) + ",\"process\":" + std::to_string(process) + "}\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
  }
  return TRUE;
}

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return usage();
  // Sizes and positions as they are on the screen, whatever the density of the window measured.
  SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  const std::wstring command = argv[1];
  if (command == L"list") {
    EnumWindows(print_top_level, 0);
    return 0;
  }
  if (command == L"hold") {
    // Wine ends its desktop process once no program has a window; starting it again while
    // another program opens its first window can stall that program. A hidden window held for
    // the whole test run keeps the desktop up.
    CreateWindowExW(0, L"STATIC", L"vc-window-probe hold", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                    GetModuleHandleW(nullptr), nullptr);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
    return 0;
  }
  std::map<std::wstring, std::wstring> options;
  for (int i = 2; i + 1 < argc; i += 2) options[argv[i]] = argv[i + 1];

  Query query;
  if (options.count(L"--title")) {
    query.title = options[L"--title"];
  } else if (options.count(L"--title-prefix")) {
    query.title = options[L"--title-prefix"];
    query.prefix = true;
  } else {
    return usage();
  }
  if (options.count(L"--class")) query.window_class = options[L"--class"];
  const DWORD timeout = options.count(L"--timeout") ? std::wcstoul(options[L"--timeout"].c_str(), nullptr, 10) : 10000;

  if (command == L"gone") {
    const ULONGLONG deadline = GetTickCount64() + timeout;
    while (find_window(query, 0) != nullptr) {
      if (GetTickCount64() >= deadline) return 1;
      Sleep(50);
    }
    return 0;
  }

  HWND window = find_window(query, timeout);
  if (window == nullptr) {
    std::fputs("vc-window-probe: no such window\n", stderr);
    return 1;
  }
  if (command == L"show") {
    print_window(window);
  } else if (command == L"click") {
    const std::wstring label = options[L"--button"];
    for (HWND child : children_of(window)) {
      if (class_of(child) == L"Button" && text_of(child) == label) {
        // Posted, because a modal loop may end the program before SendMessage returns.
        PostMessageW(child, BM_CLICK, 0, 0);
        return 0;
      }
    }
    std::fputs("vc-window-probe: no such button\n", stderr);
    return 1;
  } else if (command == L"send") {
    const UINT message = std::wcstoul(options[L"--message"].c_str(), nullptr, 0);
    const WPARAM wparam = std::wcstoull(options[L"--wparam"].c_str(), nullptr, 0);
    const LPARAM lparam = static_cast<LPARAM>(std::wcstoll(options[L"--lparam"].c_str(), nullptr, 0));
    DWORD_PTR result = 0;
    SendMessageTimeoutW(window, message, wparam, lparam, SMTO_ABORTIFHUNG, 5000, &result);
    std::printf("{\"result\":%llu}\n", static_cast<unsigned long long>(result));
  } else if (command == L"dpi-changed") {
    RECT suggested{};
    if (std::swscanf(options[L"--rect"].c_str(), L"%ld,%ld,%ld,%ld", &suggested.left, &suggested.top,
                     &suggested.right, &suggested.bottom) != 4) {
      return usage();
    }
    return send_dpi_changed(window, std::wcstoul(options[L"--dpi"].c_str(), nullptr, 10), suggested);
  } else if (command == L"close") {
    PostMessageW(window, WM_CLOSE, 0, 0);
  } else {
    return usage();
  }
  return 0;
}

#include "windows_app/display_scaling.h"

namespace vellumcrest {
namespace {

// These functions came with later Windows releases than the oldest the program runs on, so they
// are looked up rather than imported.
template <typename Function>
Function find_function(HMODULE module, const char* name) {
  if (module == nullptr) return nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

HMODULE user32() { return GetModuleHandleW(L"user32.dll"); }

using SetProcessDpiAwarenessContextFunction = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
using SetProcessDpiAwarenessFunction = HRESULT(WINAPI*)(int);
using GetDpiForWindowFunction = UINT(WINAPI*)(HWND);
using AdjustWindowRectExForDpiFunction = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);

constexpr int kProcessPerMonitorDpiAware = 2;  // PROCESS_PER_MONITOR_DPI_AWARE of shcore

unsigned system_dpi() {
  HDC screen = GetDC(nullptr);
  if (screen == nullptr) return 96;
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<unsigned>(dpi) : 96;
}

}  // namespace

void use_per_monitor_dpi() {
  // Windows 10 1703 and later scale the caption, the borders and the system's dialogs too (V2);
  // 1607 knows only the first form of per-monitor awareness.
  if (auto set_context = find_function<SetProcessDpiAwarenessContextFunction>(user32(), "SetProcessDpiAwarenessContext")) {
    if (!set_context(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2)) set_context(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE);
    return;
  }
  // Windows 8.1 has it in shcore, which only System32 may supply (the loader is restricted to it).
  if (HMODULE shcore = LoadLibraryExW(L"shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {
    auto set_awareness = find_function<SetProcessDpiAwarenessFunction>(shcore, "SetProcessDpiAwareness");
    const bool set = set_awareness != nullptr && SUCCEEDED(set_awareness(kProcessPerMonitorDpiAware));
    FreeLibrary(shcore);
    if (set) return;
  }
  SetProcessDPIAware();
}

unsigned dpi_of_window(HWND window) {
  if (auto get_dpi = find_function<GetDpiForWindowFunction>(user32(), "GetDpiForWindow")) {
    if (const UINT dpi = get_dpi(window); dpi != 0) return dpi;
  }
  return system_dpi();
}

SIZE frame_size(DWORD style, DWORD ex_style, unsigned dpi) {
  RECT rect{0, 0, 0, 0};
  auto adjust_for_dpi = find_function<AdjustWindowRectExForDpiFunction>(user32(), "AdjustWindowRectExForDpi");
  if (adjust_for_dpi == nullptr || !adjust_for_dpi(&rect, style, FALSE, ex_style, dpi)) {
    rect = RECT{0, 0, 0, 0};
    AdjustWindowRectEx(&rect, style, FALSE, ex_style);
  }
  return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

}  // namespace vellumcrest

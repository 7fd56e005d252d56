#include "windows_app/user_output.h"

#include <windows.h>

#include <algorithm>

#include "base/version.h"
#include "windows/wide_text.h"

namespace vellumcrest {

bool write_std_handle(unsigned long std_handle_id, std::string_view text) {
  const HANDLE handle = GetStdHandle(std_handle_id);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
  while (!text.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1u << 20));
    DWORD written = 0;
    if (!WriteFile(handle, text.data(), chunk, &written, nullptr) || written == 0) return false;
    text.remove_prefix(written);
  }
  return true;
}

void Win32UserOutput::write_stdout(std::string_view text) { write_std_handle(STD_OUTPUT_HANDLE, text); }

void Win32UserOutput::write_stderr(std::string_view text) { write_std_handle(STD_ERROR_HANDLE, text); }

void Win32UserOutput::show_error(std::string_view text) {
  MessageBoxW(nullptr, widen(text).c_str(), widen(kProductTitle).c_str(), MB_ICONERROR);
}

}  // namespace vellumcrest

#include "system/system_root.h"

#include <windows.h>

#include "windows/wide_text.h"

namespace vellumcrest {

std::optional<std::string> system_root() {
  wchar_t folder[MAX_PATH + 1];
  const UINT length = GetSystemWindowsDirectoryW(folder, MAX_PATH + 1);
  if (length == 0 || length > MAX_PATH) return std::nullopt;
  return narrow(std::wstring_view(folder, length));
}

}  // namespace vellumcrest

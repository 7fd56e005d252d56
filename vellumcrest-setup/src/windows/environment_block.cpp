#include "windows/environment_block.h"

#include <windows.h>

#include <cwchar>

#include "windows/wide_text.h"

namespace vellumcrest {
namespace {

// The name of "NAME=value"; drive entries such as "=C:=C:\dir" begin with their own '='.
std::wstring_view name_of(std::wstring_view entry) {
  return entry.substr(0, entry.find(L'=', 1));
}

int compare_names(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE);
}

}  // namespace

std::wstring environment_block_with(const wchar_t* current, std::wstring_view name, std::wstring_view value,
                                    const std::function<bool(std::string_view name)>& leave_out) {
  std::wstring added(name);
  added += L'=';
  added += value;

  std::wstring block;
  bool placed = false;
  for (const wchar_t* entry = current; entry != nullptr && *entry != L'\0'; entry += std::wcslen(entry) + 1) {
    const std::wstring_view text(entry);
    const int order = compare_names(name_of(text), name);
    if (order == CSTR_EQUAL) continue;
    if (leave_out && leave_out(narrow(name_of(text)))) continue;
    if (!placed && order == CSTR_GREATER_THAN) {
      block.append(added).push_back(L'\0');
      placed = true;
    }
    block.append(text).push_back(L'\0');
  }
  if (!placed) block.append(added).push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

}  // namespace vellumcrest

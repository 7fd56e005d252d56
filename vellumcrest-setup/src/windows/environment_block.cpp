#include "windows/environment_block.h"

#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <vector>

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

std::wstring environment_block_with(const wchar_t* current, std::span<const EnvironmentVariable> variables,
                                    const std::function<bool(std::string_view name)>& leave_out) {
  std::vector<std::wstring> added;
  for (const EnvironmentVariable& variable : variables) added.push_back(widen(variable.name) + L'=' + widen(variable.value));
  const auto is_set = [&added](std::wstring_view name) {
    return std::ranges::any_of(added, [name](const std::wstring& entry) {
      return compare_names(name_of(entry), name) == CSTR_EQUAL;
    });
  };

  std::vector<std::wstring> entries;
  for (const wchar_t* entry = current; entry != nullptr && *entry != L'\0'; entry += std::wcslen(entry) + 1) {
    const std::wstring_view text(entry);
    if (is_set(name_of(text))) continue;
    if (leave_out && leave_out(narrow(name_of(text)))) continue;
    entries.emplace_back(text);
  }
  for (std::wstring& entry : added) {
    const auto place = std::ranges::find_if(entries, [&entry](const std::wstring& kept) {
      return compare_names(name_of(kept), name_of(entry)) == CSTR_GREATER_THAN;
    });
    entries.insert(place, std::move(entry));
  }

  std::wstring block;
  for (const std::wstring& entry : entries) block.append(entry).push_back(L'\0');
  // An empty block still ends with two zeros.
  if (entries.empty()) block.push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

}  // namespace vellumcrest

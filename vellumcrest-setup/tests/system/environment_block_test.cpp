#include "windows/environment_block.h"

#include "script_host/powershell_environment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

namespace vellumcrest {
namespace {

// The entries of a block, which ends with an empty entry.
std::vector<std::wstring> entries_of(const std::wstring& block) {
  EXPECT_TRUE(block.ends_with(std::wstring(L"\0\0", 2)));
  std::vector<std::wstring> entries;
  for (std::size_t at = 0; at < block.size() && block[at] != L'\0';) {
    const std::size_t end = block.find(L'\0', at);
    entries.push_back(block.substr(at, end - at));
    at = end + 1;
  }
  return entries;
}

std::wstring block_with(const wchar_t* current, std::vector<EnvironmentVariable> variables,
                        const std::function<bool(std::string_view)>& leave_out = {}) {
  return environment_block_with(current, variables, leave_out);
}

TEST(EnvironmentBlock, ReplacesTheVariablesWhateverTheirCaseAndKeepsTheRestInOrder) {
  // A block as the system hands it out; the literal adds the final terminator.
  const wchar_t* current =
      L"=C:=C:\\work\0ALLUSERSPROFILE=C:\\ProgramData\0Path=C:\\bin\0programfiles=C:\\Users\\u\\pf\0"
      L"vellumcrest_setup_exe=stale\0windir=C:\\Windows\0";
  EXPECT_THAT(entries_of(block_with(current, {{"VELLUMCREST_SETUP_EXE", "C:\\v\\setup.exe"},
                                              {"ProgramFiles", "C:\\Program Files"}})),
              testing::ElementsAre(L"=C:=C:\\work", L"ALLUSERSPROFILE=C:\\ProgramData", L"Path=C:\\bin",
                                   L"ProgramFiles=C:\\Program Files", L"VELLUMCREST_SETUP_EXE=C:\\v\\setup.exe",
                                   L"windir=C:\\Windows"));
}

TEST(EnvironmentBlock, AddsTheVariableWhereTheSortedOrderPutsIt) {
  const wchar_t* current = L"A=1\0Z=2\0";
  EXPECT_THAT(entries_of(block_with(current, {{"M", "x"}})), testing::ElementsAre(L"A=1", L"M=x", L"Z=2"));
  EXPECT_THAT(entries_of(block_with(current, {{"ZZ", ""}, {"B", "y"}})),
              testing::ElementsAre(L"A=1", L"B=y", L"Z=2", L"ZZ="));
  EXPECT_THAT(entries_of(block_with(L"", {{"M", "x"}})), testing::ElementsAre(L"M=x"));
  EXPECT_THAT(entries_of(block_with(L"", {})), testing::IsEmpty());
}

TEST(EnvironmentBlock, KeepsOnlyTheAllowedInheritedVariablesBesidesTheOnesSet) {
  const wchar_t* current =
      L"=C:=C:\\Users\\u\0COR_ENABLE_PROFILING=1\0NUMBER_OF_PROCESSORS=2\0Path=C:\\Users\\u\\bin\0"
      L"PSModuleAnalysisCachePath=C:\\Users\\u\\cache\0windir=C:\\Windows\0";
  const auto left_out = [](std::string_view name) { return !inherited_by_powershell(name); };
  EXPECT_THAT(entries_of(block_with(current, {{"Path", "C:\\Windows\\System32"}}, left_out)),
              testing::ElementsAre(L"NUMBER_OF_PROCESSORS=2", L"Path=C:\\Windows\\System32"));
}

}  // namespace
}  // namespace vellumcrest

#include "windows/environment_block.h"

#include "clr_variables.h"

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

TEST(EnvironmentBlock, ReplacesTheVariableWhateverItsCaseAndKeepsTheRestInOrder) {
  // A block as the system hands it out; the literal adds the final terminator.
  const wchar_t* current =
      L"=C:=C:\\work\0ALLUSERSPROFILE=C:\\ProgramData\0Path=C:\\bin\0vellumcrest_setup_exe=stale\0"
      L"windir=C:\\Windows\0";
  EXPECT_THAT(entries_of(environment_block_with(current, L"VELLUMCREST_SETUP_EXE", L"C:\\v\\setup.exe")),
              testing::ElementsAre(L"=C:=C:\\work", L"ALLUSERSPROFILE=C:\\ProgramData", L"Path=C:\\bin",
                                   L"VELLUMCREST_SETUP_EXE=C:\\v\\setup.exe", L"windir=C:\\Windows"));
}

TEST(EnvironmentBlock, AddsTheVariableWhereTheSortedOrderPutsIt) {
  const wchar_t* current = L"A=1\0Z=2\0";
  EXPECT_THAT(entries_of(environment_block_with(current, L"M", L"x")),
              testing::ElementsAre(L"A=1", L"M=x", L"Z=2"));
  EXPECT_THAT(entries_of(environment_block_with(current, L"ZZ", L"")),
              testing::ElementsAre(L"A=1", L"Z=2", L"ZZ="));
  EXPECT_THAT(entries_of(environment_block_with(L"", L"M", L"x")), testing::ElementsAre(L"M=x"));
}

TEST(EnvironmentBlock, LeavesOutTheClrCodeLoadingVariablesItIsGiven) {
  const wchar_t* current =
      L"COR_ENABLE_PROFILING=1\0Cor_Profiler={B4C89B0F-9908-4F73-9F59-0D77C5A06874}\0"
      L"DOTNET_EnableWriteXorExecute=0\0DOTNET_STARTUP_HOOKS=C:\\Users\\u\\hook.dll\0Path=C:\\bin\0";
  EXPECT_THAT(entries_of(environment_block_with(current, L"VELLUMCREST_SETUP_EXE", L"C:\\s.exe", loads_code_into_the_clr)),
              testing::ElementsAre(L"DOTNET_EnableWriteXorExecute=0", L"Path=C:\\bin", L"VELLUMCREST_SETUP_EXE=C:\\s.exe"));
}

}  // namespace
}  // namespace vellumcrest

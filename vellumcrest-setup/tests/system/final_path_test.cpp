#include <gtest/gtest.h>

#include <string>

#include "system/own_executable.h"

namespace vellumcrest {
namespace {

TEST(FinalPath, TakesTheUsualFormWhereOneExists) {
  const std::string long_name(250, 'a');
  const struct {
    std::string final_path;
    std::string usual;
  } cases[] = {
      {"\\\\?\\C:\\Users\\u\\Downloads\\setup.exe", "C:\\Users\\u\\Downloads\\setup.exe"},
      {"\\\\?\\z:\\tmp\\setup.exe", "z:\\tmp\\setup.exe"},
      {"\\\\?\\UNC\\server\\share\\setup.exe", "\\\\server\\share\\setup.exe"},
      // Too long for the usual form, or no drive to stand for: as the system gave it.
      {"\\\\?\\C:\\" + long_name + "\\setup.exe", "\\\\?\\C:\\" + long_name + "\\setup.exe"},
      {"\\\\?\\Volume{0b1d2c3a-0000-0000-0000-100000000000}\\setup.exe",
       "\\\\?\\Volume{0b1d2c3a-0000-0000-0000-100000000000}\\setup.exe"},
      {"C:\\setup.exe", "C:\\setup.exe"},
  };
  for (const auto& c : cases) EXPECT_EQ(usual_path_form(c.final_path), c.usual) << c.final_path;
}

TEST(FinalPath, FolderOfAFile) {
  const struct {
    std::string path;
    std::string folder;
  } cases[] = {
      {"C:\\Deploy\\Agents\\setup.exe", "C:\\Deploy\\Agents"},
      {"C:\\setup.exe", "C:\\"},
      {"\\\\server\\share\\setup.exe", "\\\\server\\share"},
      {"\\\\?\\C:\\deep\\setup.exe", "\\\\?\\C:\\deep"},
      {"/tmp/run/setup.exe", "/tmp/run"},
      {"/setup.exe", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(folder_of(c.path), c.folder) << c.path;
}

}  // namespace
}  // namespace vellumcrest

#include <gtest/gtest.h>

#include <string>

#include "system/path_folder.h"

namespace vellumcrest {
namespace {

TEST(PathFolder, FolderOfAFile) {
  const struct {
    std::string path;
    std::string folder;
  } cases[] = {
      {"C:\\Deploy\\Agents\\setup.exe", "C:\\Deploy\\Agents"},
      {"C:\\setup.exe", "C:\\"},
      {"\\\\server\\share\\setup.exe", "\\\\server\\share"},
      {"\\\\?\\C:\\deep\\setup.exe", "\\\\?\\C:\\deep"},
      {"\\\\?\\C:\\setup.exe", "\\\\?\\C:\\"},
      {"\\\\?\\UNC\\server\\share\\setup.exe", "\\\\?\\UNC\\server\\share"},
      {"/tmp/run/setup.exe", "/tmp/run"},
      {"/setup.exe", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(folder_of(c.path), c.folder) << c.path;
}

}  // namespace
}  // namespace vellumcrest

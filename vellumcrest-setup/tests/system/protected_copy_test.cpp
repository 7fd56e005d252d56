#include "system/protected_copy.h"

#include <fcntl.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

namespace vellumcrest {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void write_file(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

class ProtectedCopyTest : public testing::Test {
 protected:
  ProtectedCopyTest() {
    std::string pattern = (fs::temp_directory_path() / "vc-protected-copy-XXXXXX").string();
    root_ = mkdtemp(pattern.data());
    folders_.program_files = (root_ / "Program Files").string();
  }
  ~ProtectedCopyTest() override { fs::remove_all(root_); }

  fs::path vellumcrest() const { return root_ / "Program Files" / "Vellumcrest"; }

  fs::path root_;
  SystemFolders folders_;
};

// The copy is what the held file holds, even once its name leads to another file; it and its
// folder go with the copy, and what a killed run left goes when the next copy is made.
TEST_F(ProtectedCopyTest, CopiesTheHeldFileIntoAFolderOfItsOwnAndRemovesBoth) {
  std::string installer(3 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < installer.size(); ++i) installer[i] = static_cast<char>(i * 7 % 251);
  const fs::path original = root_ / "setup.exe";
  write_file(original, installer);
  HeldExecutable held(::open(original.c_str(), O_RDONLY | O_CLOEXEC), original.string());
  fs::rename(original, root_ / "moved.exe");
  write_file(original, "planted");

  const fs::path leftover = vellumcrest() / "setup-run-1-2";
  fs::create_directories(leftover);
  write_file(leftover / "vellumcrest-setup.exe", "from a killed run");

  std::optional<ProtectedCopy> copy(make_protected_copy(held, folders_).value());
  const fs::path path = copy->path();
  EXPECT_EQ(path.parent_path().parent_path(), vellumcrest());
  EXPECT_TRUE(path.parent_path().filename().string().starts_with("setup-run-"));
  EXPECT_EQ(read_file(path), installer);
  EXPECT_FALSE(fs::exists(leftover));

  copy.reset();
  EXPECT_FALSE(fs::exists(path.parent_path()));
  EXPECT_TRUE(fs::exists(vellumcrest()));
}

TEST_F(ProtectedCopyTest, AFileThatCannotBeReadLeavesNoFolder) {
  HeldExecutable unreadable(-1, "nowhere");
  EXPECT_FALSE(make_protected_copy(unreadable, folders_));
  EXPECT_TRUE(fs::is_empty(vellumcrest()));
}

}  // namespace
}  // namespace vellumcrest

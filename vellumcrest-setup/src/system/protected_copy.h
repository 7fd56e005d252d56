#pragma once

#include <memory>

#include "base/error.h"
#include "base/wtf8.h"
#include "system/own_executable.h"
#include "system/system_folders.h"

namespace vellumcrest {

// A copy of this executable that the elevated script calls back into. It lies in a folder made
// for this run below "Vellumcrest" in the program folder, where only SYSTEM and Administrators
// can create, rename or write, with an access list of their own that nothing inherits; it is
// written from the held file's handle, never read by a path. While it lives, the copy stays open
// with read sharing only, so nobody writes, renames or deletes it or a folder above it. Going out
// of scope deletes the copy and its folder; what a killed run left there goes when the next copy
// is made.
class ProtectedCopy {
 public:
  struct Parts;  // the platform's open handles and the folder's path
  struct PartsDeleter {
    void operator()(Parts* parts) const;  // closes, then deletes the copy and its folder
  };

  ProtectedCopy(std::unique_ptr<Parts, PartsDeleter> parts, OsString path)
      : parts_(std::move(parts)), path_(std::move(path)) {}

  const OsString& path() const { return path_; }
  // Windows: the open copy, of which a child gets a handle of its own so that it stays held for
  // as long as the child runs. Nothing elsewhere.
  void* file_for_child() const;

 private:
  std::unique_ptr<Parts, PartsDeleter> parts_;
  OsString path_;
};

Result<ProtectedCopy> make_protected_copy(const HeldExecutable& source, const SystemFolders& folders);

}  // namespace vellumcrest

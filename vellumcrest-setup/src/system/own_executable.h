#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/wtf8.h"
#include "vc-image-file/image_view.h"

namespace vellumcrest {

// The full path of the running executable, as the system reports it for the process's module.
Result<OsString> own_executable_path();

// This executable's file, held open and checked to be the file the running image was loaded
// from. Nothing starts it again by a path: a path can lead through names that the user's side
// made (a folder it can rename, a junction it retargets, a name that Windows reads differently
// once its "\\?\" prefix is gone, a volume it mounts), so the elevated run reads the held file
// through its handle only. Its final path, in the system's own full form ("\\?\C:\dir\file"),
// tells where the installer lies.
class HeldExecutable {
 public:
  HeldExecutable(NativeFile file, OsString final_path) : file_(file), final_path_(std::move(final_path)) {}
  HeldExecutable(HeldExecutable&& other) noexcept;
  HeldExecutable& operator=(HeldExecutable&&) = delete;
  HeldExecutable(const HeldExecutable&) = delete;
  HeldExecutable& operator=(const HeldExecutable&) = delete;
  ~HeldExecutable();

  const OsString& final_path() const { return final_path_; }
  NativeFile native_file() const { return file_; }

 private:
  NativeFile file_;
  OsString final_path_;
};

Result<HeldExecutable> hold_own_executable_file();

}  // namespace vellumcrest

#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/wtf8.h"

namespace vellumcrest {

// The full path of the running executable, as the system reports it for the process's module.
Result<OsString> own_executable_path();

// This executable's file, held open and checked to be the file the running image was loaded
// from, with its final path: the path that reaches the held file with every junction and link
// on the way resolved. The path the process was started from can lead through a junction that
// its owner retargets at any moment; no folder on the final path can be renamed or replaced
// while a file below it is open, so the final path names this very file as long as it is held.
class HeldExecutable {
 public:
  struct FileCloser {
    void operator()(void* file) const;
  };
  using File = std::unique_ptr<void, FileCloser>;

  HeldExecutable(File file, OsString final_path) : file_(std::move(file)), final_path_(std::move(final_path)) {}

  const OsString& final_path() const { return final_path_; }
  // The platform's handle of the open file (Windows); nothing elsewhere, where only tests run.
  void* native_file() const { return file_.get(); }

 private:
  File file_;
  OsString final_path_;
};

Result<HeldExecutable> hold_own_executable_file();

// A final path as the system reports it ("\\?\C:\dir\file", "\\?\UNC\server\share\file") in the
// usual form that every program takes ("C:\dir\file", "\\server\share\file"). A path too long
// for that form keeps its prefix, as does anything else.
std::string usual_path_form(std::string_view final_path);

// The folder that holds the file at a full path: "C:\dir" for "C:\dir\file", "C:\" for
// "C:\file", "\\server\share" for "\\server\share\file".
std::string folder_of(std::string_view path);

}  // namespace vellumcrest

#pragma once

#include <string>

#include "base/error.h"

namespace vellumcrest {

// The machine's own folders, as the system reports them. An elevated process takes them from
// here, never from its inherited environment, where a user's own variables can point them into
// a folder that user can write.
struct SystemFolders {
  std::string windows;                   // the system root
  std::string system;                    // System32
  std::string program_files;             // the native (64-bit) program folder
  std::string program_files_x86;
  std::string common_program_files;
  std::string common_program_files_x86;
  std::string program_data;
  // The system's temporary folder. Every user may create files and folders in it (and read
  // what the creator lets them); a run's own files go to a folder of its own (the script's).
  std::string temp;
  std::string modules;  // Windows PowerShell's own module folder below System32
  // The profile folders of the account this process runs as, asked of the system for its token;
  // empty when the account has none.
  std::string profile;
  std::string roaming_app_data;
  std::string local_app_data;

  friend bool operator==(const SystemFolders&, const SystemFolders&) = default;
};

// Elsewhere than on Windows, where only tests start PowerShell, the folders lie below the test
// system root that SystemRoot names.
Result<SystemFolders> system_folders();

}  // namespace vellumcrest

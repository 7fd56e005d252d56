#pragma once

#include <cstdint>
#include <string>

namespace vellumcrest {

// A failed file operation: the operating system's error code (errno or GetLastError()), or a
// code of 0 and a message of our own when the system reported no error.
struct FileError {
  std::uint32_t os_code = 0;
  std::string message;

  static FileError os(std::uint32_t code) { return {code, {}}; }
  static FileError changed_while_read() { return {0, "the file changed while it was read"}; }

  friend bool operator==(const FileError&, const FileError&) = default;
};

}  // namespace vellumcrest

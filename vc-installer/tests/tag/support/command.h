#pragma once

// Runs a shell command line in tests of the native build (signing tools, the built vc-tag).

#include <filesystem>
#include <string>

namespace vellumcrest::test {

struct CommandResult {
  int exit_code;
  std::string output;  // standard output and standard error together
};

CommandResult run_command(const std::string& command_line);
// The path in single quotes for the shell.
std::string quoted(const std::filesystem::path& path);

}  // namespace vellumcrest::test

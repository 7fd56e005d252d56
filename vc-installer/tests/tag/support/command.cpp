/*
 * Runs a command line through the shell and collects its output and exit code, and quotes paths
 * for use in such a line. Output is read to the end before the pipe is closed, and only closing it
 * yields the exit status.
 */
#include "support/command.h"

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <memory>

namespace vellumcrest::test {

CommandResult run_command(const std::string& command_line) {
  // Closing waits for the command and stores its status through the pointer, so status must
  // outlive the pipe.
  struct PipeCloser {
    int* status;
    void operator()(FILE* pipe) const { *status = pclose(pipe); }
  };
  int status = -1;
  std::string output;
  {
    // The inner block ends the pipe's life before the return statement reads status.
    std::unique_ptr<FILE, PipeCloser> pipe(popen((command_line + " 2>&1").c_str(), "r"),
                                           PipeCloser{&status});
    if (!pipe) return {-1, "popen failed"};
    std::array<char, 4096> buffer{};
    for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) > 0;) {
      output.append(buffer.data(), n);
    }
  }
  // A command ended by a signal has no exit code and is reported as -1.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

std::string quoted(const std::filesystem::path& path) {
  std::string result = "'";
  // A single quote cannot be escaped inside single quotes, so the text is closed, an escaped quote
  // added and the text reopened: it's becomes 'it'\''s'.
  for (char c : path.string()) result += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return result + "'";
}

}  // namespace vellumcrest::test

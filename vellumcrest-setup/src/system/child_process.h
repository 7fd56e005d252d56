#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "system/byte_stream.h"

namespace vellumcrest {

struct EnvironmentVariable {
  std::string name;
  std::string value;

  friend bool operator==(const EnvironmentVariable&, const EnvironmentVariable&) = default;
};

struct ChildProcessLaunch {
  std::string program;                 // full path, UTF-8; never searched for
  std::vector<std::string> arguments;  // after the program name
  // Variables added to (or replacing those of the same name in) the inherited environment;
  // no name may be empty.
  std::vector<EnvironmentVariable> variables;
  // Variables of the inherited environment that the child does not get; none when empty.
  std::function<bool(std::string_view name)> leave_out;
  std::string working_directory;  // empty: the inherited one
  // Windows: an open handle of ours (not taken over) of which the child gets a copy of its own,
  // so that what it holds stays held for as long as the child runs, even past our own end.
  // Ignored elsewhere.
  void* held_for_child = nullptr;
  bool without_window = false;    // Windows: CREATE_NO_WINDOW; nothing elsewhere
};

// A started child process with a new pipe on each of its three standard streams; the child
// inherits its pipe ends and nothing else of ours. The process and every pipe end still held
// are closed on destruction; the child is neither waited for nor ended.
class ChildProcess {
 public:
  struct Handles;  // the platform's process handles and our end of the child's standard input
  struct HandlesDeleter {
    void operator()(Handles* handles) const;
  };
  using OwnedHandles = std::unique_ptr<Handles, HandlesDeleter>;

  ChildProcess(OwnedHandles handles, std::unique_ptr<ByteStream> output, std::unique_ptr<ByteStream> error)
      : handles_(std::move(handles)), output_(std::move(output)), error_(std::move(error)) {}

  // Writes every byte to the child's standard input, repeating partial and interrupted writes.
  Result<void> write_input(std::string_view bytes);
  // Closes standard input, so the child reads its end.
  void close_input();
  // The read ends of standard output and standard error, each handed out once.
  std::unique_ptr<ByteStream> take_output() { return std::move(output_); }
  std::unique_ptr<ByteStream> take_error() { return std::move(error_); }
  // Waits without a time limit for the child to end and returns its exit code.
  Result<std::int32_t> wait();

 private:
  OwnedHandles handles_;
  std::unique_ptr<ByteStream> output_;
  std::unique_ptr<ByteStream> error_;
};

// Starts `launch.program` with the inherited environment, changed as `launch` says.
Result<ChildProcess> start_child_process(const ChildProcessLaunch& launch);

// A variable of this process's environment; nothing when it is not set.
std::optional<std::string> environment_variable(std::string_view name);

}  // namespace vellumcrest

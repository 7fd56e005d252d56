/*
 * Starts a child process with its three standard streams on pipes, feeds its input and collects
 * its exit code. start_child_process prepares pipes, arguments and environment, spawns, and hands
 * the parent's pipe ends to the ChildProcess. The caller then writes, closes the input, reads both
 * outputs and waits.
 */
#include "system/child_process.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "posix/pipe.h"
#include "posix/unique_fd.h"

extern char** environ;

namespace vellumcrest {

struct ChildProcess::Handles {
  pid_t pid = -1;
  UniqueFd input;
};

namespace {

Error os_error(int code) { return Error::os(static_cast<std::uint32_t>(code)); }

// Ties init and destroy of the spawn actions to a scope, so each early return releases them; a
// copy would destroy them twice.
class FileActions {
 public:
  FileActions() { posix_spawn_file_actions_init(&actions_); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

// This process's environment with the launch's variables set, less the variables left out.
std::vector<std::string> child_environment(const ChildProcessLaunch& launch) {
  const auto is_set = [&launch](std::string_view name) {
    return std::ranges::any_of(launch.variables, [name](const EnvironmentVariable& v) { return v.name == name; });
  };
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string_view name = text.substr(0, text.find('='));
    // Skipped here and appended below, so a name appears once: with PATH=/bin inherited and
    // PATH=/opt set, the child gets just PATH=/opt.
    if (is_set(name)) continue;
    if (launch.leave_out && launch.leave_out(name)) continue;
    entries.emplace_back(text);
  }
  // Added without asking leave_out, so a variable that is both set and left out still reaches the
  // child.
  for (const EnvironmentVariable& variable : launch.variables) entries.push_back(variable.name + "=" + variable.value);
  return entries;
}

// The pointers borrow from the texts, which must outlive the result and stay unchanged. The
// closing null is how the spawn call finds the end.
std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

// Defined here because Handles is complete only in this file. Deleting neither ends the child nor
// waits for it.
void ChildProcess::HandlesDeleter::operator()(Handles* handles) const { delete handles; }

Result<ChildProcess> start_child_process(const ChildProcessLaunch& launch) {
  Result<ChildPipe> input = create_child_pipe(ChildEnd::Read);
  if (!input) return std::unexpected(input.error());
  Result<ChildPipe> output = create_child_pipe(ChildEnd::Write);
  if (!output) return std::unexpected(output.error());
  Result<ChildPipe> error = create_child_pipe(ChildEnd::Write);
  if (!error) return std::unexpected(error.error());

  // Every pipe end is close-on-exec; the three duplicates made here are the child's only copies.
  FileActions actions;
  posix_spawn_file_actions_adddup2(actions.get(), input->child_end.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(actions.get(), output->child_end.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(actions.get(), error->child_end.get(), STDERR_FILENO);
  if (!launch.working_directory.empty()) {
    posix_spawn_file_actions_addchdir_np(actions.get(), launch.working_directory.c_str());
  }

  // By convention the first argument is the program itself.
  std::vector<std::string> arguments = {launch.program};
  arguments.insert(arguments.end(), launch.arguments.begin(), launch.arguments.end());
  std::vector<std::string> environment = child_environment(launch);
  const std::vector<char*> argv = pointers_to(arguments);
  const std::vector<char*> envp = pointers_to(environment);

  // Allocated before the spawn, so that a failed allocation cannot leave a running child whose pid
  // nobody holds.
  ChildProcess::OwnedHandles handles(new ChildProcess::Handles());
  // The error code is the return value, not errno. The program is taken as a path, without a
  // search through PATH.
  const int failed = posix_spawn(&handles->pid, launch.program.c_str(), actions.get(), nullptr, argv.data(), envp.data());
  if (failed != 0) return std::unexpected(os_error(failed));
  handles->input = std::move(input->own_end);
  return ChildProcess(std::move(handles), std::make_unique<PipeReader>(std::move(output->own_end)),
                      std::make_unique<PipeReader>(std::move(error->own_end)));
}

Result<void> ChildProcess::write_input(std::string_view bytes) { return write_all(handles_->input.get(), bytes); }

// A child that reads to the end of its input goes on waiting until this end is closed.
void ChildProcess::close_input() { handles_->input.reset(); }

// Nothing is read here, so a child blocked on a full output pipe would never finish; the outputs
// have to be drained for it to end.
Result<std::int32_t> ChildProcess::wait() {
  int status = 0;
  while (waitpid(handles_->pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(os_error(errno));
  }
  // Once reaped, the pid may be given to another process, so it is forgotten.
  handles_->pid = -1;
  // An exit with 3 gives 3; an end by signal 9 gives 128 + 9 = 137.
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child ended by a signal reports as the shells do.
  return 128 + WTERMSIG(status);
}

// A variable that is set but empty gives an empty string, not nullopt. The name is copied because
// getenv needs a terminating null, which a string_view does not promise.
std::optional<std::string> environment_variable(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace vellumcrest

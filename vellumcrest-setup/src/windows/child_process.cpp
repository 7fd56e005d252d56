#include "system/child_process.h"

#include <windows.h>

#include <vector>

#include "system/windows_command_line.h"
#include "windows/environment_block.h"
#include "windows/pipe.h"
#include "windows/unique_handle.h"
#include "windows/wide_text.h"

namespace vellumcrest {

struct ChildProcess::Handles {
  UniqueHandle process;
  UniqueHandle thread;
  UniqueHandle input;
};

namespace {

Error last_error() { return Error::os(GetLastError()); }

struct EnvironmentStringsDeleter {
  void operator()(wchar_t* block) const { FreeEnvironmentStringsW(block); }
};

struct AttributeListDeleter {
  void operator()(LPPROC_THREAD_ATTRIBUTE_LIST list) const { DeleteProcThreadAttributeList(list); }
};
using AttributeList = std::unique_ptr<std::remove_pointer_t<LPPROC_THREAD_ATTRIBUTE_LIST>, AttributeListDeleter>;

// An attribute list that limits inheritance to exactly `handles`, even while another thread
// starts a process of its own that inherits handles. `storage` holds the list's memory.
Result<AttributeList> inherit_only(std::vector<HANDLE>& handles, std::vector<std::byte>& storage) {
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  storage.resize(size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return std::unexpected(last_error());
  AttributeList owned(list);
  if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                 handles.size() * sizeof(HANDLE), nullptr, nullptr)) {
    return std::unexpected(last_error());
  }
  return owned;
}

std::wstring child_environment(const ChildProcessLaunch& launch) {
  const std::unique_ptr<wchar_t, EnvironmentStringsDeleter> current(GetEnvironmentStringsW());
  return environment_block_with(current.get(), launch.variables, launch.leave_out);
}

}  // namespace

void ChildProcess::HandlesDeleter::operator()(Handles* handles) const { delete handles; }

Result<ChildProcess> start_child_process(const ChildProcessLaunch& launch) {
  Result<ChildPipe> input = create_child_pipe(ChildEnd::Read);
  if (!input) return std::unexpected(input.error());
  Result<ChildPipe> output = create_child_pipe(ChildEnd::Write);
  if (!output) return std::unexpected(output.error());
  Result<ChildPipe> error = create_child_pipe(ChildEnd::Write);
  if (!error) return std::unexpected(error.error());

  std::vector<HANDLE> inherited = {input->child_end.get(), output->child_end.get(), error->child_end.get()};
  std::vector<std::byte> attribute_storage;
  Result<AttributeList> attributes = inherit_only(inherited, attribute_storage);
  if (!attributes) return std::unexpected(attributes.error());

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input->child_end.get();
  startup.StartupInfo.hStdOutput = output->child_end.get();
  startup.StartupInfo.hStdError = error->child_end.get();
  startup.lpAttributeList = attributes->get();

  const std::wstring application = widen(launch.program);
  std::wstring command_line = widen(windows_command_line(launch.program, launch.arguments));
  std::wstring environment = child_environment(launch);
  const std::wstring directory = widen(launch.working_directory);
  // The two flags besides CREATE_NO_WINDOW only describe what we pass: the attribute list and
  // a UTF-16 environment block.
  DWORD flags = EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT;
  if (launch.without_window) flags |= CREATE_NO_WINDOW;
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE, flags,
                      environment.data(), directory.empty() ? nullptr : directory.c_str(), &startup.StartupInfo,
                      &started)) {
    return std::unexpected(last_error());
  }

  // The child ends go out of scope here: the child holds its own copies now.
  ChildProcess::OwnedHandles handles(new ChildProcess::Handles());
  handles->process.reset(started.hProcess);
  handles->thread.reset(started.hThread);
  if (launch.held_for_child != nullptr) {
    // Not inherited, so that nothing the child starts in turn holds it too; Windows closes the
    // copy when the child ends. A child that cannot have it does not run: it has not read a
    // byte of its input yet.
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), launch.held_for_child, started.hProcess, &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
      const Error not_duplicated = last_error();
      TerminateProcess(started.hProcess, 1);
      return std::unexpected(not_duplicated);
    }
  }
  handles->input = std::move(input->own_end);
  return ChildProcess(std::move(handles), std::make_unique<PipeReader>(std::move(output->own_end)),
                      std::make_unique<PipeReader>(std::move(error->own_end)));
}

Result<void> ChildProcess::write_input(std::string_view bytes) { return write_all(handles_->input.get(), bytes); }

void ChildProcess::close_input() { handles_->input.reset(); }

Result<std::int32_t> ChildProcess::wait() {
  if (WaitForSingleObject(handles_->process.get(), INFINITE) == WAIT_FAILED) return std::unexpected(last_error());
  DWORD exit_code = 0;
  if (!GetExitCodeProcess(handles_->process.get(), &exit_code)) return std::unexpected(last_error());
  return static_cast<std::int32_t>(exit_code);
}

std::optional<std::string> environment_variable(std::string_view name) {
  const std::wstring wide_name = widen(name);
  std::wstring value(64, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD length = GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) {
      // Zero is both "not set" and "set but empty".
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (length < value.size()) {
      value.resize(length);
      return narrow(value);
    }
    value.resize(length);  // too small: `length` includes the terminating zero
  }
}

}  // namespace vellumcrest

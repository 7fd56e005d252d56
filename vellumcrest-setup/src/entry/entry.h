#pragma once

#include <span>
#include <string_view>

#include "base/error.h"
#include "base/wtf8.h"
#include "entry/run_mode.h"
#include "run_modes/run_mode_handlers.h"

namespace vellumcrest {

// What the entry needs from the platform to talk to the user.
class UserOutput {
 public:
  virtual ~UserOutput() = default;
  virtual void write_stdout(std::string_view text) = 0;
  virtual void write_stderr(std::string_view text) = 0;
  // A message box without owner, captioned "Vellumcrest Setup", with an error icon.
  virtual void show_error(std::string_view text) = 0;
};

// Exit codes of the entry; anything else is passed through from a run.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// From the process arguments (program path first) to the exit code.
int run_entry(std::span<const OsString> args, UserOutput& output, RunModeHandlers& handlers);

// The single way a run mode reports an error: "Setup failed: {text}" on standard error when
// quiet or console, otherwise a message box with the text alone. Yields exit code 1.
int report_failure(const Error& error, Presentation presentation, UserOutput& output);

}  // namespace vellumcrest

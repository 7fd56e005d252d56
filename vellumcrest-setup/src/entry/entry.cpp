/*
 * Turns the process arguments into an exit code. The arguments are parsed once, and the outcome
 * prints text, reports a refusal or leads to one handler call. A handler's number is passed on
 * unchanged, while its error goes through report_failure. After a good parse the options decide
 * between stream and message box; after a refused one the raw arguments do.
 */
#include "entry/entry.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include "agent_kinds/agent_kinds.h"

namespace vellumcrest {
namespace {

// Whether the raw arguments ask for a run without windows, whatever else the parser refused:
// a deployment tool running as SYSTEM has nobody to close a message box, and would wait until
// its own time limit.
bool asks_for_no_window(std::span<const OsString> args) {
  // Starts at 1 because the program path comes first.
  for (std::size_t index = 1; index < args.size(); ++index) {
    const std::string text = os_to_wtf8(args[index]);
    // Cuts at the first '=', so "--console=1" counts as "--console"; without one, substr keeps the
    // whole text.
    const std::string_view name = std::string_view(text).substr(0, text.find('='));
    if (name == callbacks::kQuietOption || name == "--console") return true;
  }
  return false;
}

// Each dereference relies on choose_run_mode naming a mode only when its optional holds a value.
Result<int> dispatch(const Cli& cli, Presentation presentation, RunModeHandlers& handlers) {
  switch (choose_run_mode(cli)) {
    case RunMode::WriteUninstaller:
      return handlers.write_uninstaller(*cli.write_uninstaller, presentation);
    case RunMode::ExtractRunner:
      return handlers.extract_runner(*cli.extract_runner, presentation);
    case RunMode::Uninstall:
      return handlers.uninstall(*cli.uninstall, cli.purge, presentation);
    case RunMode::Activate:
      return handlers.activate(*cli.activate, presentation);
    case RunMode::Watch:
      return handlers.watch(*cli.watch, presentation);
    case RunMode::Install:
      break;
  }
  return handlers.install(cli.install, presentation);
}

}  // namespace

int run_entry(std::span<const OsString> args, UserOutput& output, RunModeHandlers& handlers) {
  const CliOutcome outcome = parse_command_line(args);
  if (const auto* shown = std::get_if<CliShowText>(&outcome)) {
    output.write_stdout(shown->text + "\n");
    return kExitSuccess;
  }
  if (const auto* rejected = std::get_if<CliRejected>(&outcome)) {
    // A refused command line yields no Cli, so presentation_of cannot be used here.
    if (asks_for_no_window(args)) {
      output.write_stderr(rejected->text + "\n");
    } else {
      output.show_error(rejected->text);
    }
    return kExitUsage;
  }
  const Cli& cli = std::get<Cli>(outcome);
  const Presentation presentation = presentation_of(cli);
  Result<int> result = dispatch(cli, presentation, handlers);
  if (!result) return report_failure(result.error(), presentation, output);
  return *result;
}

int report_failure(const Error& error, Presentation presentation, UserOutput& output) {
  if (presentation.quiet_or_console) {
    output.write_stderr("Setup failed: " + error.text() + "\n");
  } else {
    output.show_error(error.text());
  }
  return kExitFailure;
}

}  // namespace vellumcrest

/*
 * Reduces the parsed options to one run mode and one presentation; presence alone counts, so an
 * option holding an empty text still selects its mode.
 */
#include "entry/run_mode.h"

namespace vellumcrest {

RunMode choose_run_mode(const Cli& cli) {
  if (cli.write_uninstaller) return RunMode::WriteUninstaller;
  if (cli.extract_runner) return RunMode::ExtractRunner;
  if (cli.uninstall) return RunMode::Uninstall;
  if (cli.activate) return RunMode::Activate;
  if (cli.watch) return RunMode::Watch;
  return RunMode::Install;
}

Presentation presentation_of(const Cli& cli) {
  // --console alone sets both fields, --quiet just the first.
  return Presentation{.quiet_or_console = cli.quiet || cli.console, .console = cli.console};
}

}  // namespace vellumcrest

#pragma once

#include "cli.h"

namespace vellumcrest {

enum class RunMode {
  WriteUninstaller,
  ExtractRunner,
  Uninstall,
  Activate,
  Watch,
  Install,
};

// The first option present in this order wins; later ones are ignored, whatever they hold.
RunMode choose_run_mode(const Cli& cli);

// How the run presents itself; --quiet and --console combine with every run mode.
struct Presentation {
  bool quiet_or_console = false;  // no confirmation and no window
  bool console = false;           // print the script's output to standard output

  friend bool operator==(const Presentation&, const Presentation&) = default;
};

Presentation presentation_of(const Cli& cli);

}  // namespace vellumcrest

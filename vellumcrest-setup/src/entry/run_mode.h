#pragma once

#include "entry/cli.h"
#include "run_modes/presentation.h"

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

Presentation presentation_of(const Cli& cli);

}  // namespace vellumcrest

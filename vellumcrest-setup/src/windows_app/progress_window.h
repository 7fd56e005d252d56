#pragma once

#include "base/error.h"
#include "script_host/progress_channel.h"
#include "vc-installer/agent_kind.h"

namespace vellumcrest {

// Shows the script's output live until the run has finished and the user closes the window;
// returns the run's exit code. The window cannot be closed while the run is under way, so an
// exit code always means the run has finished; an error (the window could not be made, or went
// before the end) means it may not have. Takes over the receiving end; it is released on every
// path out.
Result<int> run_progress_window(AgentKind kind, ProgressReceiver receiver);

}  // namespace vellumcrest

#pragma once

#include <functional>
#include <string_view>

#include "base/error.h"
#include "run_modes/presentation.h"
#include "script_host/progress_channel.h"

namespace vellumcrest {

// Writes text to the process's standard output; false when it cannot.
using StdoutWriter = std::function<bool(std::string_view text)>;

// The console and quiet presentations: the main thread waits for the worker's events. With the
// console option each line goes to standard output followed by one line feed, the lines that
// arrived together in one write of whole lines (a new write once one reaches 32 KiB); otherwise
// lines are dropped. Returns the exit code of Finished, or the error "setup worker ended without
// a result" when the channel disconnects first. Once standard output refuses a write, later
// lines are dropped too: the run goes on and its exit code still tells the outcome. The
// receiving end is taken over and released on return.
Result<int> consume_progress(ProgressReceiver receiver, Presentation presentation, const StdoutWriter& write_stdout);

}  // namespace vellumcrest

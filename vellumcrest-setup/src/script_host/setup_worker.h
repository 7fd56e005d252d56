#pragma once

#include <cstdint>
#include <functional>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "script_host/progress_channel.h"

namespace vellumcrest {

// Performs one script run, handing its lines to the sink; `run_script` in the program.
using ScriptRun = std::function<Result<std::int32_t>(nlohmann::json request, ProgressSender sink)>;

// Body of the setup worker thread. Runs the script with its own copy of the sending end, then
// sends Finished with the exit code; a run that fails first sends the line "Setup failed: "
// with the error's text, and finishes with 1. Sends that fail because the consumer has gone
// are ignored. The request and `sender` are taken over.
void run_setup_worker(nlohmann::json request, ProgressSender sender);
// The same body around another script run.
void run_setup_worker_with(const ScriptRun& run, nlohmann::json request, ProgressSender sender);

}  // namespace vellumcrest

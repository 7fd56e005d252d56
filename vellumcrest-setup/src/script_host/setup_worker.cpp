#include "script_host/setup_worker.h"

#include "script_host/script_runner.h"

namespace vellumcrest {

void run_setup_worker(nlohmann::json request, ProgressSender sender) {
  run_setup_worker_with(run_script, std::move(request), std::move(sender));
}

void run_setup_worker_with(const ScriptRun& run, nlohmann::json request, ProgressSender sender) {
  try {
    const Result<std::int32_t> result = run(std::move(request), sender.clone());
    std::int32_t exit_code = 1;
    if (result) {
      exit_code = *result;
    } else {
      sender.send(ProgressEvent::line("Setup failed: " + result.error().text()));
    }
    sender.send(ProgressEvent::finished(exit_code));
  } catch (...) {
    // Nothing may escape a thread's body. Ending without Finished shows the consumer a
    // disconnected channel, which it reports as a worker that ended without a result.
  }
}

}  // namespace vellumcrest

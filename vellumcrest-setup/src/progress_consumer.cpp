#include "progress_consumer.h"

#include <span>
#include <string>

namespace vellumcrest {

Result<int> consume_progress(ProgressReceiver receiver, Presentation presentation, const StdoutWriter& write_stdout) {
  bool printing = presentation.console;
  // The lines that arrived together go out in one write.
  std::string output;
  for (std::span<ProgressEvent> run = receiver.receive_run(); !run.empty(); run = receiver.receive_run()) {
    output.clear();
    for (const ProgressEvent& event : run) {
      if (const auto* finished = std::get_if<ProgressEvent::Finished>(&event.kind)) {
        if (printing && !output.empty()) write_stdout(output);
        return finished->exit_code;
      }
      if (!printing) continue;
      output += std::get<ProgressEvent::Line>(event.kind).text;
      output += '\n';
    }
    if (printing && !output.empty()) printing = write_stdout(output);
  }
  return std::unexpected(Error("setup worker ended without a result"));
}

}  // namespace vellumcrest

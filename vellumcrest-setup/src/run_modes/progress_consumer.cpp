#include "run_modes/progress_consumer.h"

#include <cstddef>
#include <span>
#include <string>

namespace vellumcrest {
namespace {

// Lines that arrive together go out in one write, up to a size that older consoles still take
// in one piece.
constexpr std::size_t kMostBytesAWrite = 32 * 1024;

}  // namespace

Result<int> consume_progress(ProgressReceiver receiver, Presentation presentation, const StdoutWriter& write_stdout) {
  bool printing = presentation.console;
  std::string output;
  const auto flush = [&] {
    if (printing && !output.empty()) printing = write_stdout(output);
    output.clear();
  };
  for (std::span<ProgressEvent> run = receiver.receive_run(); !run.empty(); run = receiver.receive_run()) {
    for (const ProgressEvent& event : run) {
      if (const auto* finished = std::get_if<ProgressEvent::Finished>(&event.kind)) {
        flush();
        return finished->exit_code;
      }
      if (!printing) continue;
      output += std::get<ProgressEvent::Line>(event.kind).text;
      output += '\n';
      if (output.size() >= kMostBytesAWrite) flush();
    }
    flush();
  }
  return std::unexpected(Error("setup worker ended without a result"));
}

}  // namespace vellumcrest

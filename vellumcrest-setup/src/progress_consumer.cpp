#include "progress_consumer.h"

#include <string>

namespace vellumcrest {

Result<int> consume_progress(ProgressReceiver receiver, Presentation presentation, const StdoutWriter& write_stdout) {
  bool printing = presentation.console;
  while (std::optional<ProgressEvent> event = receiver.receive()) {
    if (const auto* finished = std::get_if<ProgressEvent::Finished>(&event->kind)) return finished->exit_code;
    if (!printing) continue;
    std::string& text = std::get<ProgressEvent::Line>(event->kind).text;
    text += '\n';
    printing = write_stdout(text);
  }
  return std::unexpected(Error("setup worker ended without a result"));
}

}  // namespace vellumcrest

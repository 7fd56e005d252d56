#include "script_host/progress_batch.h"

#include <string>

namespace vellumcrest {

void ProgressBatch::add_line(std::string_view text) {
  if (count_ == events_.size()) {
    events_.push_back(ProgressEvent::line(std::string(text)));
  } else if (auto* line = std::get_if<ProgressEvent::Line>(&events_[count_].kind)) {
    line->text.assign(text);
  } else {
    events_[count_] = ProgressEvent::line(std::string(text));
  }
  ++count_;
}

bool ProgressBatch::send_to(const ProgressSender& sender) {
  const bool sent = sender.send_all(events_, count_);
  count_ = 0;
  return sent;
}

}  // namespace vellumcrest

#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "script_host/progress_channel.h"
#include "script_host/progress_event.h"

namespace vellumcrest {

// Lines that one sending thread collects to put into the channel together. Sending gives the
// batch storage back that the receiver is done with, and the batch fills it again: once both
// sides have warmed up, a line costs neither thread an allocation or a release.
class ProgressBatch {
 public:
  void add_line(std::string_view text);
  bool empty() const { return count_ == 0; }
  // Sends the lines collected, in order, and starts over; false when the receiver is gone.
  bool send_to(const ProgressSender& sender);

 private:
  std::vector<ProgressEvent> events_;  // the first `count_` are collected lines; the rest is spare
  std::size_t count_ = 0;
};

}  // namespace vellumcrest

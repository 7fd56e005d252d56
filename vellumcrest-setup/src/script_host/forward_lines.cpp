#include "script_host/forward_lines.h"

#include "script_host/line_reader.h"
#include "script_host/progress_batch.h"

namespace vellumcrest {

void forward_lines(ByteStream& stream, const ProgressSender& sink) {
  // Lines are held while more bytes are already waiting, so that the channel is locked and its
  // consumer woken once for a burst rather than once a line. They go as soon as the next read
  // could block, at the latest after a pipe's worth of reads, and when reading stops.
  constexpr int kMostReadsHeld = 8;
  ProgressBatch lines;
  int reads_held = 0;
  read_lines(
      stream, [&lines](std::string_view line) { lines.add_line(line); },
      [&] {
        if (lines.empty()) return;
        if (++reads_held < kMostReadsHeld && stream.has_waiting_bytes()) return;
        lines.send_to(sink);
        reads_held = 0;
      });
  if (!lines.empty()) lines.send_to(sink);
}

}  // namespace vellumcrest

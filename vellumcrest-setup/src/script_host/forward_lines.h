#pragma once

#include "script_host/progress_channel.h"
#include "system/byte_stream.h"

namespace vellumcrest {

// The reading loop of one of PowerShell's output streams: reads `stream` to its end and sends
// each line as a Line event. Lines whose read found more bytes waiting may be held back, but
// never across a read that could block. A consumer that has gone does not stop the reading, so
// PowerShell never blocks on a full pipe.
void forward_lines(ByteStream& stream, const ProgressSender& sink);

}  // namespace vellumcrest

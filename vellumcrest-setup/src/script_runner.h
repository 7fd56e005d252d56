#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "byte_stream.h"
#include "error.h"
#include "progress_channel.h"

namespace vellumcrest {

// One run of the install script under Windows PowerShell 5.1: fills the template, starts
// PowerShell without a window in System32 with the system's folders in its environment, writes the request envelope to its standard input, hands every
// line of its standard output and standard error to `sink` as a Line event the moment it is
// read, and returns PowerShell's exit code once it has ended and both streams are read to
// their end, or once a few seconds have passed since it ended while something it left running
// still holds them open. The request and the sink are taken over and released on return.
Result<std::int32_t> run_script(nlohmann::json request, ProgressSender sink);

// The same with an already filled script in place of the embedded template.
Result<std::int32_t> run_filled_script(std::string filled_script, nlohmann::json request, ProgressSender sink);

// The reading loop of one of PowerShell's output streams: reads `stream` to its end and sends
// each line as a Line event. Lines whose read found more bytes waiting may be held back, but
// never across a read that could block. A consumer that has gone does not stop the reading, so
// PowerShell never blocks on a full pipe.
void forward_lines(ByteStream& stream, const ProgressSender& sink);

}  // namespace vellumcrest

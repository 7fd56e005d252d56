#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "script_host/progress_channel.h"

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

}  // namespace vellumcrest

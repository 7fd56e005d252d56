#pragma once

#include <chrono>
#include <string>

namespace vellumcrest {

// The line under the progress window's log while the script runs, so that a long step (a large
// download, a service that takes its time) still shows that the run goes on: "Running for 4:07",
// hours added once there are any ("Running for 1:02:03").
std::string elapsed_status(std::chrono::seconds elapsed);

}  // namespace vellumcrest

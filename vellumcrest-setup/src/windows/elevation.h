#pragma once

#include <windows.h>
#include <shellapi.h>

#include <string>

#include "base/error.h"
#include "base/wtf8.h"

namespace vellumcrest {

// Whether the process token is elevated; any failure to tell counts as not elevated.
bool is_process_elevated();

// The shell request that starts `executable` elevated with `parameters`. The strings must
// outlive the request.
SHELLEXECUTEINFOW elevation_request(const std::wstring& executable, const std::wstring& parameters);

// Starts this executable again through the "runas" verb with `parameters` as its command line
// after the program path, waits for it without a time limit and returns its exit code, bit for
// bit. What the parameters may hold is the run modes' rule (relaunch_parameters).
Result<int> relaunch_elevated(const OsString& parameters);

}  // namespace vellumcrest

#pragma once

#include <windows.h>
#include <shellapi.h>

#include <span>
#include <string>

#include "base/error.h"
#include "base/wtf8.h"

namespace vellumcrest {

// Whether the process token is elevated; any failure to tell counts as not elevated.
bool is_process_elevated();

// The shell request that starts `executable` elevated with `parameters`. The strings must
// outlive the request.
SHELLEXECUTEINFOW elevation_request(const std::wstring& executable, const std::wstring& parameters);

// Starts this executable again through the "runas" verb with the same arguments (the program
// path first in `process_arguments`), waits for it without a time limit and returns its exit
// code, bit for bit.
Result<int> relaunch_elevated(std::span<const OsString> process_arguments);

}  // namespace vellumcrest

#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace vellumcrest {

// The request envelope that goes to PowerShell's standard input: {"request":…,"script":…} as
// compact UTF-8 JSON, every object's members in ascending byte order of their names, no
// byte-order mark and no final line break. Strings escape only the quotation mark, the
// backslash and the control characters (\b \t \n \f \r, else \u00xx in lower case); the
// solidus and non-ASCII characters are written as they are.
//
// The request is taken over. Fails only when a text is not valid UTF-8.
Result<std::string> build_envelope(std::string_view filled_script, nlohmann::json request);

// An install request gains `installer_folder`, the folder of the installer that was started,
// where deployment tools put the agent's archive beside it; the script only reads from it.
// Other requests are returned unchanged.
nlohmann::json with_installer_folder(nlohmann::json request, std::string_view own_final_path);

}  // namespace vellumcrest

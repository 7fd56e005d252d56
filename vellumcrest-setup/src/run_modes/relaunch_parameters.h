#pragma once

#include <span>

#include "base/error.h"
#include "base/wtf8.h"

namespace vellumcrest {

// The command line for the elevated copy: the arguments after the program path, joined with
// single blanks. Only ASCII letters, digits and "-" are allowed in them, so each argument
// stays one word without any quoting; the value after "--proxy" may also hold the URL
// characters ".", ":", "/", "[" and "]", which need no quoting either. Anything else (an attached
// "=value", a path) is refused with "unsupported elevation argument" before anything is started.
Result<OsString> relaunch_parameters(std::span<const OsString> arguments_after_program);

}  // namespace vellumcrest

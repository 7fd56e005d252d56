#pragma once

#include <span>

#include "base/error.h"
#include "base/wtf8.h"

namespace vellumcrest {

// The command line for the elevated copy: the arguments after the program path, joined with
// single blanks. Only ASCII letters, digits and "-" are allowed in them, so each argument
// stays one word without any quoting; the value after "--proxy" may also hold the URL
// characters ".", ":", "/", "[" and "]", which need no quoting either; the value after
// "--payload-source", a folder, share or mirror that its option accepts, is quoted where it needs
// it (blanks in a folder's name) as the C runtime splits it back. Anything else (an attached
// "=value", a path) is refused with "unsupported elevation argument" before anything is started.
Result<OsString> relaunch_parameters(std::span<const OsString> arguments_after_program);

}  // namespace vellumcrest

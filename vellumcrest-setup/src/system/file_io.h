#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "base/error.h"
#include "base/wtf8.h"

namespace vellumcrest {

// Creates the file or truncates it in place, then writes every byte, repeating partial and
// interrupted writes. No temporary file: a failure can leave a partial file behind.
Result<void> write_whole_file(const OsString& path, std::span<const std::uint8_t> bytes);

// Has `write` make a new file beside `target` and renames it over `target` once it is whole,
// so that a failed or interrupted write, or a target in use that cannot be replaced, leaves
// what was there as it was. The new file is removed on every failure.
Result<void> replace_file(const OsString& target, const std::function<Result<void>(const OsString& path)>& write);

}  // namespace vellumcrest

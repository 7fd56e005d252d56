#pragma once

#include <cstdint>
#include <span>

#include "error.h"
#include "wtf8.h"

namespace vellumcrest {

// Creates the file or truncates it in place, then writes every byte, repeating partial and
// interrupted writes. No temporary file: a failure can leave a partial file behind.
Result<void> write_whole_file(const OsString& path, std::span<const std::uint8_t> bytes);

}  // namespace vellumcrest

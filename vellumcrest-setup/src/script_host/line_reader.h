#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "system/byte_stream.h"

namespace vellumcrest {

inline constexpr std::size_t kLineReadSize = 8192;

// Receives one line; the view is valid only during the call.
using LineHandler = std::function<void(std::string_view line)>;

// Reads `stream` to its end and hands each line to `on_line` the moment it is complete: the
// bytes up to a line feed without the line feed and one carriage return directly before it; a
// last line without a line feed counts too. A line that is not valid UTF-8 is handed on with
// U+FFFD in place of each byte that does not fit, and reading goes on. Reading stops at the end
// of the stream and at a read error; an interrupted read is repeated. `after_read`, when given, runs once the lines of each read have
// been handed on, before the next read (which may block).
void read_lines(ByteStream& stream, const LineHandler& on_line, const std::function<void()>& after_read = {});

}  // namespace vellumcrest

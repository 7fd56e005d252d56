#pragma once

#include <ostream>

#include "script_host/progress_event.h"

namespace vellumcrest {

// Readable GoogleTest failure messages for events.
inline void PrintTo(const ProgressEvent& event, std::ostream* out) {
  if (const auto* line = std::get_if<ProgressEvent::Line>(&event.kind)) {
    *out << "Line(\"" << line->text << "\")";
  } else {
    *out << "Finished(" << std::get<ProgressEvent::Finished>(event.kind).exit_code << ")";
  }
}

}  // namespace vellumcrest

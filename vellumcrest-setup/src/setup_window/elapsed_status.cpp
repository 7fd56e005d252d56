#include "setup_window/elapsed_status.h"

#include <cstdio>

namespace vellumcrest {

std::string elapsed_status(std::chrono::seconds elapsed) {
  const long long total = elapsed.count() < 0 ? 0 : static_cast<long long>(elapsed.count());
  const long long hours = total / 3600;
  const long long minutes = total / 60 % 60;
  const long long seconds = total % 60;
  char text[64];
  if (hours > 0) {
    std::snprintf(text, sizeof text, "Running for %lld:%02lld:%02lld", hours, minutes, seconds);
  } else {
    std::snprintf(text, sizeof text, "Running for %lld:%02lld", minutes, seconds);
  }
  return text;
}

}  // namespace vellumcrest

#include "setup_window/window_layout.h"

#include <cstdint>

namespace vellumcrest {
namespace {

// At the default density: the log, the Close button, the status line beside it, and the stock
// GUI font's character height (8 points).
constexpr Rect kLog{16, 16, 16 + 672, 16 + 356};
constexpr Rect kClose{584, 388, 584 + 104, 388 + 32};
constexpr Rect kStatus{16, 396, 16 + 552, 396 + 16};
constexpr int kFontHeight = 11;

Rect scale_rect(const Rect& rect, unsigned dpi) {
  return {scale_for_dpi(rect.left, dpi), scale_for_dpi(rect.top, dpi), scale_for_dpi(rect.right, dpi),
          scale_for_dpi(rect.bottom, dpi)};
}

}  // namespace

int scale_for_dpi(int value, unsigned dpi) {
  // Halves round away from zero, as the system's MulDiv does.
  const std::int64_t product = static_cast<std::int64_t>(value) * dpi;
  const std::int64_t half = kDefaultDpi / 2;
  return static_cast<int>(product >= 0 ? (product + half) / kDefaultDpi : (product - half) / kDefaultDpi);
}

Rect centred_in(const Rect& area, int width, int height) {
  const int left = width < area.width() ? area.left + (area.width() - width) / 2 : area.left;
  const int top = height < area.height() ? area.top + (area.height() - height) / 2 : area.top;
  return {left, top, left + width, top + height};
}

ProgressLayout progress_layout(int client_width_at_default, int client_height_at_default, unsigned dpi) {
  return {.client_width = scale_for_dpi(client_width_at_default, dpi),
          .client_height = scale_for_dpi(client_height_at_default, dpi),
          .log = scale_rect(kLog, dpi),
          .close = scale_rect(kClose, dpi),
          .status = scale_rect(kStatus, dpi),
          .font_height = scale_for_dpi(kFontHeight, dpi)};
}

}  // namespace vellumcrest

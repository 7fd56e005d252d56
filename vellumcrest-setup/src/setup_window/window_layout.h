#pragma once

namespace vellumcrest {

// The display density at which positions and sizes are given as they are.
inline constexpr unsigned kDefaultDpi = 96;

struct Rect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;

  int width() const { return right - left; }
  int height() const { return bottom - top; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

// A length given at the default density, at `dpi`, rounded to the nearest pixel.
int scale_for_dpi(int value, unsigned dpi);

// A rectangle of the given size centred in `area`. A side longer than the area starts at the
// area's start, so that the caption stays where it can be reached.
Rect centred_in(const Rect& area, int width, int height);

// The progress window's client area, its controls (in client coordinates) and the character
// height of their font, at one density.
struct ProgressLayout {
  int client_width = 0;
  int client_height = 0;
  Rect log;
  Rect close;
  Rect status;  // the line left of Close that shows the run going on
  int font_height = 0;
};

// The layout at `dpi`: every length of the default-density layout, whose client area is given
// (the window's outer size there is fixed; its frame is the system's), scaled alike.
ProgressLayout progress_layout(int client_width_at_default, int client_height_at_default, unsigned dpi);

}  // namespace vellumcrest

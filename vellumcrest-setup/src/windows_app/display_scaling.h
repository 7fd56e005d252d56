#pragma once

#include <windows.h>

namespace vellumcrest {

// Makes the process draw its windows at each monitor's own density, instead of having the
// system stretch a 96-DPI bitmap of them (blurred text). Set at run time, since the executable
// carries no manifest; call before the first window. Older systems get the best they offer.
void use_per_monitor_dpi();

// The density a window is drawn at, or the system's where the system knows only one.
unsigned dpi_of_window(HWND window);

// Width and height that a window's frame (caption and borders) adds to its client area at `dpi`.
SIZE frame_size(DWORD style, DWORD ex_style, unsigned dpi);

}  // namespace vellumcrest

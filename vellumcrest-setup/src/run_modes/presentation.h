#pragma once

namespace vellumcrest {

// How the run presents itself; --quiet and --console combine with every run mode.
struct Presentation {
  bool quiet_or_console = false;  // no confirmation and no window
  bool console = false;           // print the script's output to standard output

  friend bool operator==(const Presentation&, const Presentation&) = default;
};

}  // namespace vellumcrest

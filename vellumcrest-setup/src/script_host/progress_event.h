#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace vellumcrest {

// What the setup worker tells the main thread: lines of script output in arrival order, then
// exactly one Finished with the run's exit code.
struct ProgressEvent {
  struct Line {
    std::string text;  // UTF-8, without its line terminator
    friend bool operator==(const Line&, const Line&) = default;
  };
  struct Finished {
    std::int32_t exit_code = 0;
    friend bool operator==(const Finished&, const Finished&) = default;
  };

  std::variant<Line, Finished> kind;

  static ProgressEvent line(std::string text) { return {Line{std::move(text)}}; }
  static ProgressEvent finished(std::int32_t exit_code) { return {Finished{exit_code}}; }

  friend bool operator==(const ProgressEvent&, const ProgressEvent&) = default;
};

}  // namespace vellumcrest

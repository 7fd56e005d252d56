#include "run_modes/relaunch_parameters.h"

namespace vellumcrest {
namespace {

template <typename Char>
bool is_plain_word_character(Char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

}  // namespace

Result<OsString> relaunch_parameters(std::span<const OsString> arguments_after_program) {
  OsString joined;
  bool first = true;
  for (const OsString& argument : arguments_after_program) {
    for (auto c : argument) {
      if (!is_plain_word_character(c)) return std::unexpected(Error("unsupported elevation argument"));
    }
    if (!first) joined += ' ';
    joined += argument;
    first = false;
  }
  return joined;
}

}  // namespace vellumcrest

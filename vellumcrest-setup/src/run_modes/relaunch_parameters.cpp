#include "run_modes/relaunch_parameters.h"

#include "run_modes/proxy_option.h"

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
  bool proxy_value = false;
  const OsString proxy_option = os_from_wtf8("--proxy");
  for (const OsString& argument : arguments_after_program) {
    // The value after --proxy is a URL, which the command line has already checked; its
    // characters need no quoting either.
    for (auto c : argument) {
      if (!is_plain_word_character(c) && !(proxy_value && is_proxy_text_character(c))) {
        return std::unexpected(Error("unsupported elevation argument"));
      }
    }
    proxy_value = argument == proxy_option;
    if (!first) joined += ' ';
    joined += argument;
    first = false;
  }
  return joined;
}

}  // namespace vellumcrest

#include "run_modes/relaunch_parameters.h"

#include <optional>
#include <string>

#include "option_values/payload_source_option.h"
#include "option_values/proxy_option.h"
#include "system/windows_command_line.h"

namespace vellumcrest {
namespace {

template <typename Char>
bool is_plain_word_character(Char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// The argument as it goes on the elevated copy's command line, or nothing when it may not.
std::optional<std::string> relaunch_word(const OsString& argument, const OsString& previous) {
  // The value after --payload-source is a folder, share or mirror that the command line has
  // already checked; a folder's name may hold blanks, so it is quoted as the copy's C runtime
  // reads it back. Checked again here: no other value gets quoted.
  if (previous == os_from_wtf8("--payload-source")) {
    const std::string text = os_to_wtf8(argument);
    if (!parse_payload_source_option(text)) return std::nullopt;
    std::string word;
    append_argument(word, text);
    return word;
  }
  // The value after --proxy is a URL, which the command line has already checked; its
  // characters need no quoting either.
  const bool proxy_value = previous == os_from_wtf8("--proxy");
  for (auto c : argument) {
    if (!is_plain_word_character(c) && !(proxy_value && is_proxy_text_character(c))) return std::nullopt;
  }
  return os_to_wtf8(argument);
}

}  // namespace

Result<OsString> relaunch_parameters(std::span<const OsString> arguments_after_program) {
  std::string joined;
  OsString previous;
  bool first = true;
  for (const OsString& argument : arguments_after_program) {
    const std::optional<std::string> word = relaunch_word(argument, previous);
    if (!word) return std::unexpected(Error("unsupported elevation argument"));
    if (!first) joined += ' ';
    joined += *word;
    previous = argument;
    first = false;
  }
  return os_from_wtf8(joined);
}

}  // namespace vellumcrest

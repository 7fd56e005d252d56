#include "system/windows_command_line.h"

namespace vellumcrest {

void append_argument(std::string& line, std::string_view argument) {
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    line += argument;
    return;
  }
  line += '"';
  std::size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count only before a quotation mark: there each needs its own escape.
    line.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    line += c;
    backslashes = 0;
  }
  line.append(backslashes * 2, '\\');  // they precede the closing quotation mark
  line += '"';
}

std::string windows_command_line(std::string_view program, const std::vector<std::string>& arguments) {
  std::string line;
  const bool quote_program = program.empty() || program.find_first_of(" \t") != std::string_view::npos;
  if (quote_program) line += '"';
  line += program;
  if (quote_program) line += '"';
  for (const std::string& argument : arguments) {
    line += ' ';
    append_argument(line, argument);
  }
  return line;
}

}  // namespace vellumcrest

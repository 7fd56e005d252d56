#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vellumcrest {

// A Windows command line that the C runtime and CommandLineToArgvW split back into exactly
// `program` and `arguments`. The program is quoted when it holds white space (a path holds no
// quotation mark); an argument is quoted when it is empty or holds white space or a quotation
// mark, with backslashes doubled only where they precede a quotation mark.
std::string windows_command_line(std::string_view program, const std::vector<std::string>& arguments);

// Appends one argument to a command line by the same rule, without a separating blank.
void append_argument(std::string& line, std::string_view argument);

}  // namespace vellumcrest

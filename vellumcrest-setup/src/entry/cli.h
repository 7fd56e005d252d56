#pragma once

#include <optional>
#include <span>
#include <string>
#include <variant>

#include "base/wtf8.h"
#include "option_values/install_options.h"

namespace vellumcrest {

// The parsed command line. Texts are valid UTF-8; paths stay in the system's own form.
struct Cli {
  bool quiet = false;
  bool console = false;
  std::optional<std::string> uninstall;
  bool purge = false;
  std::optional<std::string> activate;
  std::optional<std::string> watch;
  std::optional<OsString> write_uninstaller;
  std::optional<OsString> extract_runner;
  // The install's --proxy and --payload-source, checked.
  InstallOptions install;

  friend bool operator==(const Cli&, const Cli&) = default;
};

// --help or --version: the rendered text goes to standard output and the process ends with 0.
struct CliShowText {
  std::string text;
};

// The parser refused the command line: the text names the problem and shows the usage line.
struct CliRejected {
  std::string text;
};

using CliOutcome = std::variant<Cli, CliShowText, CliRejected>;

// Parses the process arguments, the program path first.
CliOutcome parse_command_line(std::span<const OsString> args);

}  // namespace vellumcrest

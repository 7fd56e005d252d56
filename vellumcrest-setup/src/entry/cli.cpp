#include "entry/cli.h"

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "agent_kinds/agent_kinds.h"
#include "base/version.h"
#include "option_values/payload_source_option.h"
#include "option_values/proxy_option.h"

// Parsed by hand: the command line is twelve long options, and a general parser brought iostreams
// and the locale machinery along, more code than the rest of the bootstrapper.

namespace vellumcrest {
namespace {

enum class ValueKind { None, Text, Path };

struct OptionSpec {
  std::string_view name;        // with its leading "--"
  ValueKind value;
  std::string_view value_name;  // shown in the help and in errors
  std::string_view help;        // empty for the options the help leaves out
};

// In the order of the help text. --help and --version come last and may be repeated.
enum OptionIndex : std::size_t {
  kQuiet, kConsole, kUninstall, kPurge, kProxy, kPayloadSource, kActivate, kWatch, kWriteUninstaller, kExtractRunner,
  kHelp, kVersion, kOptionCount
};
// The options the install script calls back with are named by the kind table, which the script
// reads too.
constexpr std::array<OptionSpec, kOptionCount> kOptions{{
    {callbacks::kQuietOption, ValueKind::None, "", "Install without confirmation or a progress window (IT deployment)"},
    {"--console", ValueKind::None, "", "Print progress to inherited stdout (diagnostics and automation)"},
    {callbacks::kUninstallOption, ValueKind::Text, "<UNINSTALL>", "Remove an agent installed by this bootstrapper"},
    {"--purge", ValueKind::None, "", "Also remove the saved enrollment credentials"},
    {"--proxy", ValueKind::Text, "<PROXY>",
     "Install through this HTTP proxy (http://host:port), or none to connect directly"},
    {"--payload-source", ValueKind::Text, "<PAYLOAD_SOURCE>",
     "Also look for the agent's archive in this folder, share or https:// mirror; none forgets it"},
    {callbacks::kActivateOption, ValueKind::Text, "<ACTIVATE>", ""},
    {callbacks::kWatchOption, ValueKind::Text, "<WATCH>", ""},
    {callbacks::kWriteUninstallerOption, ValueKind::Path, "<WRITE_UNINSTALLER>", ""},
    {callbacks::kExtractRunnerOption, ValueKind::Path, "<EXTRACT_RUNNER>", ""},
    {"--help", ValueKind::None, "", "Print help"},
    {"--version", ValueKind::None, "", "Print version"},
}};

// Where the help text's descriptions start.
constexpr std::size_t kHelpColumn = 30;

std::optional<std::size_t> find_option(std::string_view name) {
  for (std::size_t index = 0; index < kOptions.size(); ++index) {
    if (kOptions[index].name == name) return index;
  }
  return std::nullopt;
}

std::string help_text(const std::string& program_name) {
  std::string text = std::string(kProgramAbout) + "\nUsage: " + program_name + " [OPTIONS]\n\nOptions:";
  for (const OptionSpec& option : kOptions) {
    if (option.help.empty()) continue;
    std::string entry = std::string(option.name);
    if (!option.value_name.empty()) entry += " " + std::string(option.value_name);
    text += "\n  " + entry;
    text += entry.size() + 2 < kHelpColumn ? std::string(kHelpColumn - 2 - entry.size(), ' ') : "  ";
    text += option.help;
  }
  return text;
}

std::string rejection_text(const std::string& program_name, std::string_view problem) {
  return "error: " + std::string(problem) + "\n\nUsage: " + program_name +
         " [OPTIONS]\n\nFor more information, try '--help'.";
}

std::string unexpected_arguments_problem(std::span<const std::string> arguments) {
  std::string problem = arguments.size() == 1 ? "The following argument was not expected:"
                                              : "The following arguments were not expected:";
  for (const std::string& argument : arguments) problem += " " + argument;
  return problem;
}

// What the arguments said, before the rules that look at the whole command line.
struct Scan {
  std::array<std::vector<std::string>, kOptionCount> values;  // one entry per occurrence
  std::vector<std::string> unexpected;
};

// Reads the arguments in order. A value follows its option or is attached with "=". A following
// argument that starts with "--" is far more likely a forgotten value than an agent key or a file
// name, so it counts as missing; such a value can still be attached. "--" ends the options, and
// nothing may follow it. A missing value is the problem before any other, since the arguments
// after it may be misread; otherwise the first flag given a value is.
std::variant<Scan, std::string> scan(std::span<const std::string> args) {
  Scan scan;
  std::optional<std::string> flag_problem;
  bool after_separator = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (after_separator || !arg.starts_with("--")) {
      scan.unexpected.push_back(arg);
      continue;
    }
    if (arg == "--") {
      after_separator = true;
      continue;
    }
    const std::size_t equals = arg.find('=');
    const std::optional<std::size_t> index = find_option(std::string_view(arg).substr(0, equals));
    if (!index) {
      scan.unexpected.push_back(arg);
      continue;
    }
    const OptionSpec& option = kOptions[*index];
    std::optional<std::string> attached;
    if (equals != std::string::npos) attached = arg.substr(equals + 1);
    if (option.value == ValueKind::None) {
      // "--quiet=true" says no more than "--quiet"; any other value would be ignored silently.
      if (attached && !attached->empty() && *attached != "true" && !flag_problem) {
        flag_problem = std::string(option.name.substr(2)) + " was given a disallowed flag override";
      }
      scan.values[*index].emplace_back();
      continue;
    }
    if (!attached) {
      if (i + 1 == args.size() || args[i + 1].starts_with("--")) {
        return std::string(option.name) + ": a value is required for " + std::string(option.value_name) +
               " but none was supplied";
      }
      attached = args[++i];
    }
    scan.values[*index].push_back(std::move(*attached));
  }
  if (flag_problem) return *flag_problem;
  return scan;
}

// The rules over the whole command line, in the order that decides which problem is reported.
std::optional<std::string> whole_line_problem(const Scan& scan) {
  for (std::size_t index = 0; index < kHelp; ++index) {
    const OptionSpec& option = kOptions[index];
    const std::vector<std::string>& values = scan.values[index];
    if (option.value == ValueKind::Text) {
      for (const std::string& value : values) {
        if (!is_valid_utf8(value)) return std::string(option.name) + ": value is not valid Unicode";
      }
    }
    if (values.size() > 1) {
      return std::string(option.name) + ": At Most 1 required but received " + std::to_string(values.size());
    }
  }
  return std::nullopt;
}

std::optional<std::string> single_value(const Scan& scan, OptionIndex index) {
  if (scan.values[index].empty()) return std::nullopt;
  return scan.values[index].front();
}

std::optional<OsString> single_path(const Scan& scan, OptionIndex index) {
  if (scan.values[index].empty()) return std::nullopt;
  return os_from_wtf8(scan.values[index].front());
}

// The last component of the program path: Windows takes either slash and a drive prefix.
std::string program_file_name(const std::string& program_path) {
#ifdef _WIN32
  const std::size_t separator = program_path.find_last_of("\\/:");
#else
  const std::size_t separator = program_path.find_last_of('/');
#endif
  return separator == std::string::npos ? program_path : program_path.substr(separator + 1);
}

}  // namespace

CliOutcome parse_command_line(std::span<const OsString> args) {
  std::vector<std::string> text_args;
  text_args.reserve(args.size());
  for (const OsString& arg : args) text_args.push_back(os_to_wtf8(arg));

  // The usage line names the program as it was started.
  std::string program_name(kProgramName);
  if (!text_args.empty()) {
    const std::string file_name = program_file_name(text_args.front());
    if (!file_name.empty()) program_name = file_name;
  }

  std::variant<Scan, std::string> scanned = scan(text_args);
  if (const auto* problem = std::get_if<std::string>(&scanned)) {
    return CliRejected{rejection_text(program_name, *problem)};
  }
  const Scan& parsed = std::get<Scan>(scanned);
  if (auto problem = whole_line_problem(parsed)) return CliRejected{rejection_text(program_name, *problem)};
  if (!parsed.values[kVersion].empty()) {
    return CliShowText{std::string(kProgramName) + " " + std::string(kProgramVersion)};
  }
  if (!parsed.values[kHelp].empty()) return CliShowText{help_text(program_name)};
  if (!parsed.values[kPurge].empty() && parsed.values[kUninstall].empty()) {
    return CliRejected{rejection_text(program_name, "--purge requires --uninstall")};
  }
  if (!parsed.unexpected.empty()) {
    return CliRejected{rejection_text(program_name, unexpected_arguments_problem(parsed.unexpected))};
  }
  // Checked here, before any run mode starts, so that a mistyped value never reaches an
  // elevation prompt or the script.
  InstallOptions install;
  if (auto value = single_value(parsed, kProxy)) {
    Result<std::string> checked = parse_proxy_option(*value);
    if (!checked) return CliRejected{rejection_text(program_name, "--proxy: " + checked.error().text())};
    install.proxy = std::move(*checked);
  }
  if (auto value = single_value(parsed, kPayloadSource)) {
    Result<std::string> checked = parse_payload_source_option(*value);
    if (!checked) return CliRejected{rejection_text(program_name, "--payload-source: " + checked.error().text())};
    install.payload_source = std::move(*checked);
  }

  Cli cli;
  cli.quiet = !parsed.values[kQuiet].empty();
  cli.console = !parsed.values[kConsole].empty();
  cli.purge = !parsed.values[kPurge].empty();
  cli.uninstall = single_value(parsed, kUninstall);
  cli.activate = single_value(parsed, kActivate);
  cli.watch = single_value(parsed, kWatch);
  cli.write_uninstaller = single_path(parsed, kWriteUninstaller);
  cli.extract_runner = single_path(parsed, kExtractRunner);
  cli.install = std::move(install);
  return cli;
}

}  // namespace vellumcrest

#include "cli.h"

#include <CLI/CLI.hpp>

#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "version.h"

namespace vellumcrest {
namespace {

// Option values as the parser sees them: WTF-8, converted back per option kind afterwards.
struct RawValues {
  bool quiet = false;
  bool console = false;
  std::string uninstall;
  bool purge = false;
  std::string activate;
  std::string watch;
  std::string write_uninstaller;
  std::string extract_runner;
};

const CLI::Validator kUnicodeText(
    [](std::string& value) -> std::string {
      return is_valid_utf8(value) ? std::string() : std::string("value is not valid Unicode");
    },
    "", "Unicode");

// Options that exist but are left out of the help text.
constexpr const char* kHiddenGroup = "Hidden";

// The help lists each visible option with its value name and help text only.
class HelpFormatter : public CLI::Formatter {
 public:
  std::string make_group(std::string group, bool is_positional,
                         std::vector<const CLI::Option*> options) const override {
    if (group == kHiddenGroup) return {};
    return CLI::Formatter::make_group(std::move(group), is_positional, std::move(options));
  }
  std::string make_option_opts(const CLI::Option* option) const override {
    return option->get_items_expected_min() == 0 ? std::string() : " " + option->get_type_name();
  }
};

// Usage line and a pointer to --help, which CLI11's error texts do not include.
std::string rejection_text(const CLI::App& app, std::string_view problem) {
  return "error: " + std::string(problem) + "\n\nUsage: " + app.get_name() +
         " [OPTIONS]\n\nFor more information, try '--help'.";
}

// CLI11 takes the argument after an option as its value whatever it looks like. A value that
// starts with "--" is far more likely a forgotten value than an agent key or a file name, so it
// counts as missing; such a value can still be attached with "=".
std::optional<std::string> option_missing_its_value(const CLI::App& app,
                                                    std::span<const std::string> args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (!args[i].starts_with("--") || args[i].find('=') != std::string::npos) continue;
    const CLI::Option* option = app.get_option_no_throw(args[i]);
    if (option == nullptr || option->get_items_expected_min() == 0) continue;
    if (i + 1 == args.size() || args[i + 1].starts_with("--")) {
      return args[i] + ": a value is required for " + option->get_type_name() + " but none was supplied";
    }
  }
  return std::nullopt;
}

std::string without_trailing_newlines(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace

CliOutcome parse_command_line(std::span<const OsString> args) {
  std::vector<std::string> text_args;
  text_args.reserve(args.size());
  for (const OsString& arg : args) text_args.push_back(os_to_wtf8(arg));

  // The usage line names the program as it was started.
  std::string program_name(kProgramName);
  if (!args.empty()) {
    const std::string file_name = os_to_wtf8(std::filesystem::path(args.front()).filename().native());
    if (!file_name.empty()) program_name = file_name;
  }

  CLI::App app(std::string(kProgramAbout), program_name);
  app.set_help_flag();
  app.allow_extras(false);
  app.formatter(std::make_shared<HelpFormatter>());

  RawValues raw;
  CLI::Option* uninstall = nullptr;
  const auto reject_repeats = [](CLI::Option* option) {
    return option->multi_option_policy(CLI::MultiOptionPolicy::Throw)->disable_flag_override();
  };
  const auto text_option = [&](const char* name, std::string& value, const char* value_name,
                               const char* help) {
    return reject_repeats(app.add_option(name, value, help))->type_name(value_name)->check(kUnicodeText);
  };
  const auto path_option = [&](const char* name, std::string& value, const char* value_name) {
    return reject_repeats(app.add_option(name, value))->type_name(value_name)->group(kHiddenGroup);
  };

  reject_repeats(app.add_flag("--quiet", raw.quiet,
                              "Install without confirmation or a progress window (IT deployment)"));
  reject_repeats(app.add_flag("--console", raw.console,
                              "Print progress to inherited stdout (diagnostics and automation)"));
  uninstall = text_option("--uninstall", raw.uninstall, "<UNINSTALL>",
                          "Remove an agent installed by this bootstrapper");
  reject_repeats(app.add_flag("--purge", raw.purge, "Also remove the saved enrollment credentials"))
      ->needs(uninstall);
  text_option("--activate", raw.activate, "<ACTIVATE>", "")->group(kHiddenGroup);
  text_option("--watch", raw.watch, "<WATCH>", "")->group(kHiddenGroup);
  CLI::Option* write_uninstaller =
      path_option("--write-uninstaller", raw.write_uninstaller, "<WRITE_UNINSTALLER>");
  CLI::Option* extract_runner = path_option("--extract-runner", raw.extract_runner, "<EXTRACT_RUNNER>");

  // Added last so that the help lists them after the program's own options.
  app.set_help_flag("--help", "Print help");
  app.set_version_flag("--version", std::string(kProgramName) + " " + std::string(kProgramVersion),
                       "Print version");

  std::vector<const char*> argv;
  argv.reserve(text_args.size() + 1);
  for (const std::string& arg : text_args) argv.push_back(arg.c_str());
  if (argv.empty()) argv.push_back(program_name.c_str());

  if (auto problem = option_missing_its_value(app, text_args)) {
    return CliRejected{rejection_text(app, *problem)};
  }
  try {
    app.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::CallForHelp&) {
    return CliShowText{without_trailing_newlines(app.help())};
  } catch (const CLI::CallForVersion& version) {
    return CliShowText{without_trailing_newlines(version.what())};
  } catch (const CLI::ParseError& error) {
    return CliRejected{rejection_text(app, error.what())};
  }

  Cli cli;
  cli.quiet = raw.quiet;
  cli.console = raw.console;
  cli.purge = raw.purge;
  if (uninstall->count() > 0) cli.uninstall = raw.uninstall;
  if (app.get_option("--activate")->count() > 0) cli.activate = raw.activate;
  if (app.get_option("--watch")->count() > 0) cli.watch = raw.watch;
  if (write_uninstaller->count() > 0) {
    cli.write_uninstaller = std::filesystem::path(os_from_wtf8(raw.write_uninstaller));
  }
  if (extract_runner->count() > 0) {
    cli.extract_runner = std::filesystem::path(os_from_wtf8(raw.extract_runner));
  }
  return cli;
}

}  // namespace vellumcrest

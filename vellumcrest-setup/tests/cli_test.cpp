#include "cli.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

namespace vellumcrest {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

CliOutcome parse(std::initializer_list<const char*> options) {
  std::vector<OsString> args{os_from_wtf8("C:/Program Files/Vellumcrest/vellumcrest-setup.exe")};
  for (const char* option : options) args.push_back(os_from_wtf8(option));
  return parse_command_line(args);
}

Cli parsed(std::initializer_list<const char*> options) {
  CliOutcome outcome = parse(options);
  EXPECT_TRUE(std::holds_alternative<Cli>(outcome));
  return std::holds_alternative<Cli>(outcome) ? std::get<Cli>(outcome) : Cli{};
}

std::string rejection(std::initializer_list<const char*> options) {
  CliOutcome outcome = parse(options);
  EXPECT_TRUE(std::holds_alternative<CliRejected>(outcome));
  return std::holds_alternative<CliRejected>(outcome) ? std::get<CliRejected>(outcome).text : "";
}

TEST(CommandLine, NoArgumentsIsAnEmptyCli) { EXPECT_EQ(parsed({}), Cli{}); }

TEST(CommandLine, EveryOptionAndBothValueForms) {
  const Cli cli = parsed({"--quiet", "--console", "--uninstall", "vector", "--purge", "--activate=telegraf",
                          "--watch", "", "--write-uninstaller=C:\\a b\\setup.exe",
                          "--extract-runner", "runner.exe"});
  EXPECT_TRUE(cli.quiet);
  EXPECT_TRUE(cli.console);
  EXPECT_EQ(cli.uninstall, "vector");
  EXPECT_TRUE(cli.purge);
  EXPECT_EQ(cli.activate, "telegraf");
  EXPECT_EQ(cli.watch, "");  // present but empty: the run mode reports the unknown kind
  EXPECT_EQ(cli.write_uninstaller, std::filesystem::path(os_from_wtf8("C:\\a b\\setup.exe")));
  EXPECT_EQ(cli.extract_runner, std::filesystem::path(os_from_wtf8("runner.exe")));
}

TEST(CommandLine, KindValuesAreNotCheckedByTheParser) {
  EXPECT_EQ(parsed({"--uninstall", "Vector"}).uninstall, "Vector");
  EXPECT_EQ(parsed({"--watch", "telegraf"}).watch, "telegraf");
}

TEST(CommandLine, RejectedCommandLines) {
  struct Case {
    std::initializer_list<const char*> args;
    const char* names;  // the rejection names the offending option or value
  };
  const Case cases[] = {
      {{"--purge"}, "--purge"},
      {{"--quiet", "--no-such-option"}, "--no-such-option"},
      {{"--uninstall"}, "--uninstall"},
      {{"--quiet", "--quiet"}, "--quiet"},
      {{"--console", "--console"}, "--console"},
      {{"--uninstall", "vector", "--purge", "--purge"}, "--purge"},
      {{"--uninstall", "vector", "--uninstall", "telegraf"}, "--uninstall"},
      {{"--activate=vector", "--activate", "vector"}, "--activate"},
      {{"--write-uninstaller", "a", "--write-uninstaller=b"}, "--write-uninstaller"},
      {{"positional"}, "positional"},
      {{"-q"}, "-q"},
      {{"-h"}, "-h"},
      {{"--Quiet"}, "--Quiet"},
      {{"--quiet=false"}, "quiet"},
      {{"--uninstall", "--quiet"}, "--uninstall"},
      {{"--write-uninstaller", "--extract-runner", "x"}, "--write-uninstaller"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(*c.args.begin());
    const std::string text = rejection(c.args);
    EXPECT_THAT(text, HasSubstr(c.names));
    EXPECT_THAT(text, HasSubstr("Usage: vellumcrest-setup.exe [OPTIONS]"));
  }
}

TEST(CommandLine, TextValuesMustBeValidUnicode) {
#ifdef _WIN32
  // Windows arguments are UTF-16: only an unpaired surrogate is not Unicode.
  const char* not_unicode[] = {"\xed\xa0\x80", "vector\xed\xb0\x80"};
#else
  const char* not_unicode[] = {"\xff", "vec\xc3", "\xed\xa0\x80"};
#endif
  for (const char* value : not_unicode) {
    EXPECT_THAT(rejection({"--uninstall", value}), HasSubstr("not valid Unicode"));
    EXPECT_THAT(rejection({"--activate", value}), HasSubstr("not valid Unicode"));
    EXPECT_THAT(rejection({"--watch", value}), HasSubstr("not valid Unicode"));
  }
  EXPECT_EQ(parsed({"--uninstall", "v\xc3\xa9\xf0\x9f\x98\x80"}).uninstall, "v\xc3\xa9\xf0\x9f\x98\x80");
}

#ifdef _WIN32
TEST(CommandLine, PathWithUnpairedSurrogateReachesTheCliUnchanged) {
  const std::wstring path = L"C:\\temp\\a\xD800z.exe";
  const std::vector<OsString> args{L"setup.exe", L"--extract-runner", path};
  const CliOutcome outcome = parse_command_line(args);
  ASSERT_TRUE(std::holds_alternative<Cli>(outcome));
  EXPECT_EQ(std::get<Cli>(outcome).extract_runner->native(), path);
}
#else
TEST(CommandLine, PathBytesReachTheCliUnchanged) {
  const std::string path = "/tmp/a\xff\xfe.exe";
  EXPECT_EQ(parsed({"--write-uninstaller", path.c_str()}).write_uninstaller->native(), path);
}
#endif

TEST(CommandLine, HelpListsTheVisibleOptionsInOrder) {
  const CliOutcome outcome = parse({"--help"});
  ASSERT_TRUE(std::holds_alternative<CliShowText>(outcome));
  const std::string help = std::get<CliShowText>(outcome).text;
  EXPECT_THAT(help, HasSubstr("Install and connect an agent to Vellumcrest"));
  EXPECT_THAT(help, HasSubstr("Usage: vellumcrest-setup.exe [OPTIONS]"));
  const char* in_order[] = {
      "--quiet", "Install without confirmation or a progress window (IT deployment)",
      "--console", "Print progress to inherited stdout (diagnostics and automation)",
      "--uninstall <UNINSTALL>", "Remove an agent installed by this bootstrapper",
      "--purge", "Also remove the saved enrollment credentials",
      "--help", "--version"};
  std::size_t at = 0;
  for (const char* text : in_order) {
    const std::size_t found = help.find(text, at);
    ASSERT_NE(found, std::string::npos) << text << " missing or out of order in:\n" << help;
    at = found;
  }
  for (const char* hidden : {"--activate", "--watch", "--write-uninstaller", "--extract-runner"}) {
    EXPECT_THAT(help, Not(HasSubstr(hidden)));
  }
}

TEST(CommandLine, HelpAndVersionWinOverOtherOptions) {
  const CliOutcome version = parse({"--version"});
  ASSERT_TRUE(std::holds_alternative<CliShowText>(version));
  EXPECT_EQ(std::get<CliShowText>(version).text, "vellumcrest-setup 1.0.0-rc.9 (38afeab023c4)");
  EXPECT_TRUE(std::holds_alternative<CliShowText>(parse({"--quiet", "--help"})));
}

}  // namespace
}  // namespace vellumcrest

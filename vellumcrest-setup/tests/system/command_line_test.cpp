#include "system/windows_command_line.h"

#include <gtest/gtest.h>

#include "script_host/powershell_command.h"

namespace vellumcrest {
namespace {

struct QuotingCase {
  std::string argument;
  std::string quoted;
};

TEST(WindowsCommandLine, QuotesArgumentsSoTheyParseBackUnchanged) {
  const std::vector<QuotingCase> cases = {
      {"plain", "plain"},
      {"", R"("")"},
      {"two words", R"("two words")"},
      {"tab\there", "\"tab\there\""},
      {R"(C:\dir\)", R"(C:\dir\)"},
      {R"(C:\my dir\)", R"("C:\my dir\\")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(a\"b)", R"("a\\\"b")"},
      {R"(a\\b c)", R"("a\\b c")"},
      {"\"", R"("\"")"},
  };
  for (const QuotingCase& test : cases) {
    EXPECT_EQ(windows_command_line("p", {test.argument}), "p " + test.quoted) << test.argument;
  }
}

TEST(WindowsCommandLine, QuotesTheProgramOnlyWhenItHoldsWhiteSpace) {
  EXPECT_EQ(windows_command_line(R"(C:\Windows\System32/WindowsPowerShell/v1.0/powershell.exe)", {}),
            R"(C:\Windows\System32/WindowsPowerShell/v1.0/powershell.exe)");
  EXPECT_EQ(windows_command_line(R"(C:\Program Files\a.exe)", {"x"}), R"("C:\Program Files\a.exe" x)");
}

TEST(WindowsCommandLine, PowershellGetsTheBootstrapCommandAsOneQuotedArgument) {
  EXPECT_EQ(windows_command_line("powershell.exe", powershell_arguments()),
            "powershell.exe -NoLogo -NoProfile -NonInteractive -ExecutionPolicy Bypass -OutputFormat Text "
            "-Command \"" +
                std::string(kBootstrapCommand) + "\"");
}

}  // namespace
}  // namespace vellumcrest

#include "script_host/powershell_command.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vellumcrest {
namespace {

TEST(PowershellPath, JoinsTheSystemRootWithOneBackslashAtMost) {
  const std::string relative = "System32/WindowsPowerShell/v1.0/powershell.exe";
  EXPECT_EQ(powershell_path(std::nullopt), "C:\\Windows\\" + relative);
  EXPECT_EQ(powershell_path("D:\\WINNT"), "D:\\WINNT\\" + relative);
  EXPECT_EQ(powershell_path("D:\\WINNT\\"), "D:\\WINNT\\" + relative);
  EXPECT_EQ(powershell_path("/tmp/root/"), "/tmp/root/" + relative);
  EXPECT_EQ(powershell_path(""), relative);
}

TEST(PowershellArguments, AreTheFixedArgumentsWithAProcessOnlyPolicyAndTheBootstrapCommandLast) {
  EXPECT_THAT(powershell_arguments(),
              testing::ElementsAre("-NoLogo", "-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass",
                                   "-OutputFormat", "Text", "-Command", std::string(kBootstrapCommand)));
  EXPECT_EQ(kBootstrapCommand.size(), 431u);
  EXPECT_EQ(kBootstrapCommand,
            "if ($ExecutionContext.SessionState.LanguageMode -ne 'FullLanguage') { 'Setup failed: Windows PowerShell "
            "runs in ' + $ExecutionContext.SessionState.LanguageMode + ' mode on this machine (application control); "
            "setup needs FullLanguage.'; exit 24 }; "
            "[Console]::InputEncoding = New-Object Text.UTF8Encoding($false); $envelope = "
            "[Console]::In.ReadToEnd() | ConvertFrom-Json; & ([ScriptBlock]::Create($envelope.script)) "
            "$envelope.request");
}

}  // namespace
}  // namespace vellumcrest

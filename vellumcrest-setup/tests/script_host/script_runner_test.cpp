// The runner on Linux: the real bootstrap command against PowerShell 7, and small shell
// stand-ins for the paths that PowerShell itself cannot show (arguments, early exit, bytes that
// are not UTF-8). PowerShell is reached as powershell.exe below a test system root.

#include "script_host/script_runner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <algorithm>
#include <fstream>
#include <sstream>
#include <vector>

#include "base/wtf8.h"
#include "progress_event_printing.h"
#include "script_host/powershell_command.h"
#include "script_host/request_envelope.h"
#include "script_host/setup_worker.h"
#include "system/child_process.h"
#include "system/own_executable.h"

namespace vellumcrest {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::ElementsAre;

ProgressEvent line(std::string text) { return ProgressEvent::line(std::move(text)); }

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

class ScriptRunnerTest : public testing::Test {
 protected:
  ScriptRunnerTest() {
    std::string pattern = (fs::temp_directory_path() / "vc-script-runner-XXXXXX").string();
    root_ = mkdtemp(pattern.data());
    // A root with a final slash: no separator is added before the relative path.
    setenv("SystemRoot", (root_.string() + "/").c_str(), 1);
  }
  ~ScriptRunnerTest() override { fs::remove_all(root_); }

  fs::path powershell() const { return root_ / "System32/WindowsPowerShell/v1.0/powershell.exe"; }

  // PowerShell 7 as a .NET tool: its launcher finds dotnet along PATH, which the runner no
  // longer passes on, so powershell.exe runs the host and the tool's own assembly by full path.
  void link_real_powershell() const {
    fs::path assembly;
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(VC_PWSH_PATH).parent_path())) {
      if (entry.path().filename() == "pwsh.dll" && entry.path().parent_path().filename() == "unix") assembly = entry.path();
    }
    fs::path dotnet;
    std::string search = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    for (std::size_t start = 0; start <= search.size();) {
      const std::size_t end = std::min(search.find(':', start), search.size());
      const fs::path candidate = fs::path(search.substr(start, end - start)) / "dotnet";
      if (dotnet.empty() && fs::exists(candidate)) dotnet = fs::canonical(candidate);
      start = end + 1;
    }
    ASSERT_FALSE(assembly.empty());
    ASSERT_FALSE(dotnet.empty());
    use_shell_standin("exec '" + dotnet.string() + "' '" + assembly.string() + "' \"$@\"");
  }

  void use_shell_standin(std::string_view body) const {
    fs::create_directories(powershell().parent_path());
    std::ofstream(powershell()) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(powershell(), fs::perms::owner_all);
  }

  // One worker run of `script` with `request`: every event it sends, in order.
  static std::vector<ProgressEvent> run(std::string script, json request = json{{"action", "watch"}, {"agent", "vector"}}) {
    auto [sender, receiver] = make_progress_channel();
    run_setup_worker_with(
        [&script](json document, ProgressSender sink) {
          return run_filled_script(std::move(script), std::move(document), std::move(sink));
        },
        std::move(request), std::move(sender));
    std::vector<ProgressEvent> events;
    while (std::optional<ProgressEvent> event = receiver.receive()) events.push_back(std::move(*event));
    return events;
  }

  fs::path root_;
};

TEST_F(ScriptRunnerTest, ThreeLinesThenFinishedZero) {
  link_real_powershell();
  EXPECT_THAT(run("param($inputData)\nWrite-Output 'one'\nWrite-Output 'two'\nWrite-Output 'three'\nexit 0\n"),
              ElementsAre(line("one"), line("two"), line("three"), ProgressEvent::finished(0)));
}

TEST_F(ScriptRunnerTest, ExitCodesPassThroughAndStandardErrorArrives) {
  link_real_powershell();
  EXPECT_THAT(run("param($inputData)\nexit 1\n"), ElementsAre(ProgressEvent::finished(1)));

  const std::vector<ProgressEvent> events = run(
      "param($inputData)\n[Console]::Error.WriteLine('e1')\nWrite-Output 'o1'\n"
      "[Console]::Error.WriteLine('e2')\nexit 3\n");
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events.back(), ProgressEvent::finished(3));
  // The two streams interleave as read; each keeps its own order.
  std::vector<ProgressEvent> error_lines;
  for (const ProgressEvent& event : events) {
    if (event == line("e1") || event == line("e2")) error_lines.push_back(event);
  }
  EXPECT_THAT(error_lines, ElementsAre(line("e1"), line("e2")));
  EXPECT_THAT(events, testing::Contains(line("o1")));
}

TEST_F(ScriptRunnerTest, TheScriptGetsTheRequestTheBootstrapperPathAndNothingOfTheCallersOwn) {
  link_real_powershell();
  setenv("VELLUMCREST_SETUP_EXE", "/stale/value", 1);
  setenv("NUMBER_OF_PROCESSORS", "7", 1);
  setenv("VC_RUNNER_TEST_MARK", "a user's own", 1);
  setenv("PSModuleAnalysisCachePath", (root_ / "cache").c_str(), 1);
  // A profiler or startup hook from the user's environment must not reach the elevated runtime.
  setenv("DOTNET_STARTUP_HOOKS", (root_ / "hook.dll").c_str(), 1);
  setenv("COMPlus_ETWEnabled", "0", 1);
  json profile{{"format", 1}, {"agent", "vector"}, {"mode", "enroll"},
               {"agent_url", "https://vc.example/agent/"}, {"enrollment_token", "vcet_0123456789ab"}};
  const std::string own = os_to_wtf8(own_executable_path().value());
  const std::vector<ProgressEvent> events = run(
      "param($inputData)\n"
      "Write-Output \"$($inputData.action) $($inputData.agent) $($inputData.profile.agent_url) "
      "$($inputData.profile.format)\"\n"
      "Write-Output $env:VELLUMCREST_SETUP_EXE\n"
      "Write-Output ([Linq.Enumerable]::SequenceEqual([IO.File]::ReadAllBytes($env:VELLUMCREST_SETUP_EXE), "
      "[IO.File]::ReadAllBytes('" + own + "')))\n"
      "Write-Output \"machine [$env:NUMBER_OF_PROCESSORS]\"\n"
      "Write-Output \"user [$env:VC_RUNNER_TEST_MARK$env:PSModuleAnalysisCachePath$env:DOTNET_STARTUP_HOOKS$env:COMPlus_ETWEnabled]\"\n"
      "Write-Output 'Grüße \"quoted\" \\ done'\n",
      json{{"action", "install"}, {"agent", "vector"}, {"profile", profile}});
  ASSERT_EQ(events.size(), 7u);
  // The script calls back into a copy of the running bootstrapper in a folder of the run's own,
  // which is gone once the run has ended.
  const fs::path copy = std::get<ProgressEvent::Line>(events[1].kind).text;
  EXPECT_EQ(copy.parent_path().parent_path(), root_ / "Program Files/Vellumcrest");
  EXPECT_EQ(copy.filename(), "vellumcrest-setup.exe");
  EXPECT_FALSE(fs::exists(copy.parent_path()));
  EXPECT_THAT(events, ElementsAre(line("install vector https://vc.example/agent/ 1"), events[1], line("True"),
                                  line("machine [7]"), line("user []"), line("Grüße \"quoted\" \\ done"),
                                  ProgressEvent::finished(0)));
  for (const char* name : {"NUMBER_OF_PROCESSORS", "VC_RUNNER_TEST_MARK", "PSModuleAnalysisCachePath",
                           "DOTNET_STARTUP_HOOKS", "COMPlus_ETWEnabled"}) {
    unsetenv(name);
  }
}

TEST_F(ScriptRunnerTest, PowershellStartsInTheSystemFolderWithTheSystemFoldersInItsEnvironment) {
  link_real_powershell();
  // What a user's own environment can say; none of it may reach the elevated run.
  const fs::path user = root_ / "user";
  setenv("ProgramFiles", (user / "pf").c_str(), 1);
  setenv("ProgramData", (user / "data").c_str(), 1);
  setenv("PSModulePath", (user / "modules").c_str(), 1);
  setenv("TEMP", (user / "temp").c_str(), 1);
  const std::vector<ProgressEvent> events = run(
      "Write-Output (Get-Location).ProviderPath\n"
      "Write-Output $env:ProgramFiles $env:ProgramData $env:TEMP $env:TMP\n"
      "Write-Output ($env:PSModulePath -like '*user*')\n"
      "Write-Output ($env:PSModulePath.Contains($env:SystemRoot + 'System32/WindowsPowerShell/v1.0/Modules'))\n");
  const std::string root = root_.string() + "/";
  EXPECT_THAT(events, ElementsAre(line(root + "System32"), line(root + "Program Files"), line(root + "ProgramData"),
                                  line(root + "Temp"), line(root + "Temp"), line("False"), line("True"),
                                  ProgressEvent::finished(0)));
  for (const char* name : {"ProgramFiles", "ProgramData", "PSModulePath", "TEMP"}) unsetenv(name);
}

TEST_F(ScriptRunnerTest, AMissingPowershellIsOneFailureLineThenFinishedOne) {
  EXPECT_THAT(run("exit 0"),
              ElementsAre(line("Setup failed: starting Windows PowerShell 5.1: " + Error::os(ENOENT).text()),
                          ProgressEvent::finished(1)));
}

TEST_F(ScriptRunnerTest, PowershellGetsItsArgumentsAndTheEnvelopeOnAClosedInput) {
  const fs::path arguments = root_ / "arguments";
  const fs::path input = root_ / "input";
  use_shell_standin("printf '%s\\0' \"$@\" > '" + arguments.string() + "'\ncat > '" + input.string() + "'");
  const json request{{"action", "uninstall"}, {"agent", "telegraf"}, {"purge", false}};
  EXPECT_THAT(run("param($inputData) # Grüße\n", request), ElementsAre(ProgressEvent::finished(0)));

  std::string expected_arguments;
  for (const std::string& argument : powershell_arguments()) expected_arguments += argument + '\0';
  EXPECT_EQ(read_file(arguments), expected_arguments);
  EXPECT_EQ(read_file(input), build_envelope("param($inputData) # Grüße\n", request).value());
}

TEST_F(ScriptRunnerTest, APowershellThatEndsWithoutItsRequestIsHeardOutWithItsOwnCode) {
  // It closes its input at once, as one held to the constrained language does, says why and
  // chooses its exit code.
  use_shell_standin("exec 0<&-\necho 'Setup failed: constrained'\nexit 24");
  EXPECT_THAT(run(std::string(1 << 20, '#')),
              ElementsAre(line("Setup failed: constrained"), ProgressEvent::finished(24)));
}

TEST_F(ScriptRunnerTest, APowershellThatEndsWithoutItsRequestCannotPassForASuccess) {
  use_shell_standin("exec 0<&-\necho said\nexit 0");
  EXPECT_THAT(run(std::string(1 << 20, '#')),
              ElementsAre(line("said"), line("Setup failed: " + Error::os(EPIPE).text()), ProgressEvent::finished(1)));
}

TEST_F(ScriptRunnerTest, LinesAreSplitAsWrittenAndBadUtf8IsReplacedWithoutStopping) {
  use_shell_standin(
      "cat > /dev/null\n"
      "printf 'a\\r\\nb\\n\\nc'\n"
      "printf 'e1\\n\\377bad\\nkept\\n' >&2\n"
      "exit 4");
  const std::vector<ProgressEvent> events = run("");
  EXPECT_THAT(events, testing::UnorderedElementsAre(line("a"), line("b"), line(""), line("c"), line("e1"),
                                                    line("\xEF\xBF\xBD" "bad"), line("kept"), ProgressEvent::finished(4)));
  EXPECT_EQ(events.back(), ProgressEvent::finished(4));
}

TEST_F(ScriptRunnerTest, AProcessLeftBehindHoldingTheOutputDoesNotHoldUpTheEnd) {
  // PowerShell leaves a process behind that inherited both of its output pipes and keeps them
  // open long after PowerShell has ended.
  const fs::path pid_file = root_ / "left-behind.pid";
  use_shell_standin(
      "cat > /dev/null\n"
      "echo before\n"
      "sh -c 'echo held; echo $$ > \"" + pid_file.string() + ".tmp\"; mv \"" + pid_file.string() + ".tmp\" \"" +
      pid_file.string() + "\"; exec sleep 600' &\n"
      "while [ ! -e '" + pid_file.string() + "' ]; do sleep 0.05; done\n"
      "echo after\n"
      "exit 5");
  const std::vector<ProgressEvent> events = run("");
  std::ifstream pid_in(pid_file);
  pid_t left_behind = 0;
  pid_in >> left_behind;
  ASSERT_GT(left_behind, 0);
  // The run is over with everything read while that process still holds the pipes.
  const bool still_running = kill(left_behind, 0) == 0;
  kill(left_behind, SIGKILL);
  EXPECT_TRUE(still_running);
  EXPECT_THAT(events, ElementsAre(line("before"), line("held"), line("after"), ProgressEvent::finished(5)));
}

}  // namespace
}  // namespace vellumcrest

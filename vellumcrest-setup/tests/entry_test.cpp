#include "entry/entry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "run_modes/setup_run_modes.h"

namespace vellumcrest {
namespace {

using ::testing::HasSubstr;

struct RecordingOutput : UserOutput {
  std::string out, err;
  std::vector<std::string> boxes;
  void write_stdout(std::string_view text) override { out += text; }
  void write_stderr(std::string_view text) override { err += text; }
  void show_error(std::string_view text) override { boxes.emplace_back(text); }
};

// Records which handler ran and with what; answers with `result`.
struct RecordingHandlers : RunModeHandlers {
  std::string call;
  Presentation presentation;
  Result<int> result = 0;

  Result<int> record(std::string text, Presentation p) {
    call = std::move(text);
    presentation = p;
    return result;
  }
  Result<int> write_uninstaller(const OsString& target, Presentation p) override {
    return record("write_uninstaller " + os_to_wtf8(target), p);
  }
  Result<int> extract_runner(const OsString& target, Presentation p) override {
    return record("extract_runner " + os_to_wtf8(target), p);
  }
  Result<int> uninstall(std::string_view key, bool purge, Presentation p) override {
    return record("uninstall " + std::string(key) + (purge ? " purge" : ""), p);
  }
  Result<int> activate(std::string_view key, Presentation p) override {
    return record("activate " + std::string(key), p);
  }
  Result<int> watch(std::string_view key, Presentation p) override {
    return record("watch " + std::string(key), p);
  }
  Result<int> install(const InstallOptions& options, Presentation p) override {
    std::string text = "install";
    if (options.proxy) text += " proxy " + *options.proxy;
    if (options.payload_source) text += " source " + *options.payload_source;
    return record(text, p);
  }
};

std::vector<OsString> args_of(std::initializer_list<const char*> options) {
  std::vector<OsString> args{os_from_wtf8("vellumcrest-setup.exe")};
  for (const char* option : options) args.push_back(os_from_wtf8(option));
  return args;
}

TEST(Entry, RunModePrecedence) {
  struct Case {
    std::initializer_list<const char*> args;
    const char* call;
  };
  const Case cases[] = {
      {{}, "install"},
      {{"--quiet"}, "install"},
      {{"--proxy", "HTTP://Proxy.Example:3128/", "--quiet"}, "install proxy http://proxy.example:3128"},
      {{"--proxy", "none"}, "install proxy none"},
      {{"--payload-source", "D:\\Agent Archives\\", "--proxy", "none"}, "install proxy none source D:\\Agent Archives"},
      {{"--uninstall", "vector", "--payload-source", "none"}, "uninstall vector"},
      {{"--uninstall", "vector", "--proxy", "none"}, "uninstall vector"},
      {{"--uninstall", "vector"}, "uninstall vector"},
      {{"--uninstall", "vector", "--purge"}, "uninstall vector purge"},
      {{"--uninstall", "vector", "--activate", "telegraf"}, "uninstall vector"},
      {{"--activate", "Not a kind", "--uninstall", "vector"}, "uninstall vector"},
      {{"--activate", "vector", "--watch", "vector"}, "activate vector"},
      {{"--watch", "vector"}, "watch vector"},
      {{"--write-uninstaller", "out.exe", "--uninstall", "vector", "--purge"}, "write_uninstaller out.exe"},
      {{"--extract-runner", "r.exe", "--watch", "telegraf"}, "extract_runner r.exe"},
      {{"--extract-runner", "r.exe", "--write-uninstaller", "u.exe"}, "write_uninstaller u.exe"},
  };
  for (const Case& c : cases) {
    RecordingOutput output;
    RecordingHandlers handlers;
    const auto args = args_of(c.args);
    EXPECT_EQ(run_entry(args, output, handlers), 0);
    EXPECT_EQ(handlers.call, c.call);
  }
}

TEST(Entry, PresentationFlagsReachTheHandler) {
  struct Case {
    std::initializer_list<const char*> args;
    Presentation presentation;
  };
  const Case cases[] = {
      {{}, {false, false}},
      {{"--quiet"}, {true, false}},
      {{"--console"}, {true, true}},
      {{"--quiet", "--console", "--uninstall", "alloy"}, {true, true}},
  };
  for (const Case& c : cases) {
    RecordingOutput output;
    RecordingHandlers handlers;
    const auto args = args_of(c.args);
    run_entry(args, output, handlers);
    EXPECT_EQ(handlers.presentation, c.presentation);
  }
}

TEST(Entry, HelpAndVersionGoToStandardOutputWithExitZero) {
  for (auto options : {std::initializer_list<const char*>{"--help"}, {"--version"}}) {
    RecordingOutput output;
    RecordingHandlers handlers;
    const auto args = args_of(options);
    EXPECT_EQ(run_entry(args, output, handlers), 0);
    EXPECT_EQ(handlers.call, "");
    EXPECT_TRUE(output.boxes.empty());
    ASSERT_FALSE(output.out.empty());
    EXPECT_EQ(output.out.back(), '\n');
    EXPECT_NE(output.out[output.out.size() - 2], '\n');
  }
}

TEST(Entry, RejectedCommandLineGoesToStandardErrorWhenQuietOrConsoleAppearsAnywhere) {
  for (auto options : {std::initializer_list<const char*>{"--quiet", "--no-such-option"},
                       {"--no-such-option", "--console"},
                       {"--purge", "--quiet"},
                       {"--quiet", "--quiet"},
                       {"--uninstall", "vector", "--", "--console"},
                       {"--quiet=yes", "--uninstall", "vector"}}) {
    RecordingOutput output;
    RecordingHandlers handlers;
    const auto args = args_of(options);
    EXPECT_EQ(run_entry(args, output, handlers), 2);
    EXPECT_EQ(handlers.call, "");
    EXPECT_TRUE(output.boxes.empty());
    EXPECT_TRUE(output.out.empty());
    EXPECT_THAT(output.err, HasSubstr("Usage: vellumcrest-setup.exe [OPTIONS]"));
    EXPECT_EQ(output.err.back(), '\n');
  }
}

TEST(Entry, RejectedCommandLineWithoutQuietOrConsoleShowsAMessageBox) {
  for (auto options : {std::initializer_list<const char*>{"--no-such-option"},
                       {"--purge"},
                       {"--uninstall", "--quietly"},
                       {"--activate=--quiet", "--activate", "vector"}}) {
    RecordingOutput output;
    RecordingHandlers handlers;
    const auto args = args_of(options);
    EXPECT_EQ(run_entry(args, output, handlers), 2);
    ASSERT_EQ(output.boxes.size(), 1u);
    EXPECT_THAT(output.boxes[0], HasSubstr("Usage: vellumcrest-setup.exe [OPTIONS]"));
    EXPECT_TRUE(output.out.empty());
    EXPECT_TRUE(output.err.empty());
  }
}

TEST(Entry, ExitCodesOfTheHandlerPassThrough) {
  for (int code : {0, 3, -1, 0x7FFFFFFF, static_cast<int>(0xC0000005u)}) {
    RecordingOutput output;
    RecordingHandlers handlers;
    handlers.result = code;
    const auto args = args_of({"--quiet"});
    EXPECT_EQ(run_entry(args, output, handlers), code);
  }
}

TEST(Entry, FailureReportDependsOnPresentation) {
  const Error error = Error("the cause").context("what failed");
  {
    RecordingOutput output;
    EXPECT_EQ(report_failure(error, {false, false}, output), 1);
    EXPECT_EQ(output.boxes, std::vector<std::string>{"what failed: the cause"});
    EXPECT_EQ(output.err, "");
  }
  for (Presentation presentation : {Presentation{true, false}, Presentation{true, true}}) {
    RecordingOutput output;
    EXPECT_EQ(report_failure(error, presentation, output), 1);
    EXPECT_TRUE(output.boxes.empty());
    EXPECT_EQ(output.err, "Setup failed: what failed: the cause\n");
    EXPECT_EQ(output.out, "");
  }
}

// A system that is asked nothing but whether the process is elevated: the checks that need no
// administrator rights fail before anything else.
struct UnreachableSystem : SetupSystem {
  bool is_elevated() override { return false; }
  Result<int> relaunch_elevated() override { ADD_FAILURE(); return 0; }
  Result<void> hold_own_executable() override { ADD_FAILURE(); return {}; }
  Result<ImageView> open_own_executable() override { ADD_FAILURE(); return std::unexpected(Error("unreachable")); }
  bool confirm(const std::string&) override { ADD_FAILURE(); return false; }
  void start_worker(nlohmann::json, ProgressSender) override { ADD_FAILURE(); }
  void join_worker() override { ADD_FAILURE(); }
  Result<int> show_progress_window(AgentKind, ProgressReceiver) override { ADD_FAILURE(); return 0; }
  Result<int> consume_in_console(ProgressReceiver, bool) override { ADD_FAILURE(); return 0; }
  Result<ServiceStatus> query_service_status(std::string_view) override { ADD_FAILURE(); return ServiceStatus{}; }
};

TEST(Entry, UnknownAgentKindIsAFailureReportNotAUsageError) {
  for (auto options : {std::initializer_list<const char*>{"--uninstall", "Vector", "--quiet"},
                       {"--activate", "", "--quiet"},
                       {"--watch", " vector", "--quiet"}}) {
    RecordingOutput output;
    UnreachableSystem system;
    SetupRunModes handlers(system);
    const auto args = args_of(options);
    EXPECT_EQ(run_entry(args, output, handlers), 1);
    EXPECT_EQ(output.err, "Setup failed: unknown agent kind\n");
  }
}

}  // namespace
}  // namespace vellumcrest

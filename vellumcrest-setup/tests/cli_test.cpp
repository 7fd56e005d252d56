#include "entry/cli.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

namespace vellumcrest {
namespace {

using ::testing::HasSubstr;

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
  EXPECT_EQ(cli.write_uninstaller, os_from_wtf8("C:\\a b\\setup.exe"));
  EXPECT_EQ(cli.extract_runner, os_from_wtf8("runner.exe"));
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

// The first line of the rejection: the problem the user is shown first.
std::string problem(std::initializer_list<const char*> options) {
  const std::string text = rejection(options);
  EXPECT_TRUE(text.ends_with("\n\nUsage: vellumcrest-setup.exe [OPTIONS]\n\nFor more information, try '--help'."))
      << text;
  return text.substr(0, text.find('\n'));
}

TEST(CommandLine, RejectionTextsAndWhichProblemIsReported) {
  struct Case {
    std::initializer_list<const char*> args;
    const char* problem;
  };
  const Case cases[] = {
      {{"--uninstall"}, "error: --uninstall: a value is required for <UNINSTALL> but none was supplied"},
      {{"--extract-runner", "--quiet"},
       "error: --extract-runner: a value is required for <EXTRACT_RUNNER> but none was supplied"},
      {{"--quiet=yes"}, "error: quiet was given a disallowed flag override"},
      {{"--help=1"}, "error: help was given a disallowed flag override"},
      {{"--console", "--console", "--quiet", "--quiet"}, "error: --quiet: At Most 1 required but received 2"},
      {{"--purge", "--purge", "--purge"}, "error: --purge: At Most 1 required but received 3"},
      {{"--purge"}, "error: --purge requires --uninstall"},
      {{"x"}, "error: The following argument was not expected: x"},
      // Listed in the order given; "--" ends the options, so nothing may follow it.
      {{"b", "--nope", "-q", "--", "--quiet"}, "error: The following arguments were not expected: b --nope -q --quiet"},
      // A missing value hides the rest: the arguments after it may be misread.
      {{"--quiet=yes", "--watch"}, "error: --watch: a value is required for <WATCH> but none was supplied"},
      {{"--nope", "--quiet=yes"}, "error: quiet was given a disallowed flag override"},
      {{"--uninstall", "\xed\xa0\x80", "--uninstall", "a"}, "error: --uninstall: value is not valid Unicode"},
      {{"--watch", "a", "--watch=b", "--uninstall=c", "--uninstall", "d"},
       "error: --uninstall: At Most 1 required but received 2"},
      {{"--purge", "--nope"}, "error: --purge requires --uninstall"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(*c.args.begin());
    EXPECT_EQ(problem(c.args), c.problem);
  }
}

TEST(CommandLine, ProxyValues) {
  struct Accepted {
    const char* value;
    const char* proxy;  // as the install receives it
  };
  const Accepted accepted[] = {
      {"none", "none"},
      {"http://proxy.example:8080", "http://proxy.example:8080"},
      {"HTTP://Proxy.Example:3128/", "http://proxy.example:3128"},
      {"http://proxy.example:80", "http://proxy.example:80"},  // the default port, written
      {"http://10.0.0.1:08080", "http://10.0.0.1:8080"},
      {"http://[::1]:3128", "http://[::1]:3128"},
      {"http:proxy:1", "http://proxy:1"},
  };
  for (const Accepted& c : accepted) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(parsed({"--proxy", c.value}).install.proxy, c.proxy);
  }
  EXPECT_EQ(parsed({"--proxy=http://p:1"}).install.proxy, "http://p:1");

  const char* credentials = "the proxy URL must not hold a user name or password";
  const char* scheme = "the proxy URL must begin with http://";
  const char* port = "the proxy URL needs a port";
  const char* shape = "give the proxy as http://host:port, or none for a direct connection";
  struct Refused {
    const char* value;
    const char* problem;
  };
  const Refused refused[] = {
      {"http://user:secret@proxy:8080", credentials},
      {"http://user@proxy:8080", credentials},
      {"https://user:secret@proxy:8080", credentials},
      {"https://proxy.example:8443", scheme},
      {"socks5://proxy.example:1080", scheme},
      {"http://proxy.example", port},
      {"http://proxy.example:", port},
      {"http://proxy.example:8080/path", shape},
      {"http://proxy.example:8080/?x", shape},
      {"http://proxy.example:8080#x", shape},
      {"http://proxy.example:99999", shape},
      {"proxy.example:8080", scheme},  // read as the scheme "proxy.example"
      {"proxy:8080", scheme},
      {"garbage", shape},
      {"", shape},
      {"None", shape},
      {" http://proxy:8080", shape},  // a blank would not survive the elevated relaunch
      {"http://b\xc3\xbc" "cher.example:8080", shape},
      {"http://proxy%2eexample:8080", shape},
  };
  for (const Refused& c : refused) {
    SCOPED_TRACE(c.value);
    const std::string text = problem({"--proxy", c.value});
    EXPECT_THAT(text, HasSubstr(std::string("error: --proxy: ") + c.problem));
    // The value itself is never repeated: it may hold a password.
    if (c.value[0] != '\0') {
      EXPECT_THAT(text, ::testing::Not(HasSubstr(c.value)));
    }
  }
  EXPECT_THAT(problem({"--proxy"}), HasSubstr("a value is required for <PROXY>"));
}

TEST(CommandLine, PayloadSourceValues) {
  struct Accepted {
    const char* value;
    const char* source;  // as the install receives it
  };
  const Accepted accepted[] = {
      {"none", "none"},
      {"D:\\archives", "D:\\archives"},
      {"d:\\Deploy Share\\Agents\\", "d:\\Deploy Share\\Agents"},
      {"E:\\", "E:\\"},
      {"C:\\Pakete f\xc3\xbcr Agenten", "C:\\Pakete f\xc3\xbcr Agenten"},
      {"\\\\fileserver\\deploy$", "\\\\fileserver\\deploy$"},
      {"\\\\10.1.2.3\\agents\\vellumcrest\\", "\\\\10.1.2.3\\agents\\vellumcrest"},
      {"https://mirror.example/agents/", "https://mirror.example/agents/"},
      {"https://Mirror.Example:8443/a/b", "https://mirror.example:8443/a/b/"},
      {"https://mirror.example:443", "https://mirror.example/"},
      {"https://mirror.example/releases%20v1/", "https://mirror.example/releases%20v1/"},
  };
  for (const Accepted& c : accepted) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(parsed({"--payload-source", c.value}).install.payload_source, c.source);
  }
  EXPECT_EQ(parsed({"--payload-source=\\\\s\\share", "--proxy", "none"}).install,
            (InstallOptions{"none", "\\\\s\\share"}));

  const char* shape = "give the archive source as a folder (D:\\archives), a share (\\\\server\\share\\archives), a mirror";
  const char* credentials = "the mirror URL must not hold a user name or password";
  const char* query = "the mirror URL must not hold a query or a fragment";
  const char* scheme = "the mirror URL must begin with https://";
  const char* path = "the mirror URL's path may hold only";
  struct Refused {
    const char* value;
    const char* problem;
  };
  const Refused refused[] = {
      {"https://user:secret@mirror.example/agents/", credentials},
      {"https://token@mirror.example/", credentials},
      {"https://mirror.example/agents/?sig=secret", query},
      {"https://mirror.example/agents/#secret", query},
      {"http://mirror.example/agents/", scheme},
      {"ftp://mirror.example/agents/", scheme},
      {"https://mirror.example/a b/", path},
      {"https://mirror.example/a/../b/", path},
      {"https://mirror.example//b/", path},
      {"https://mirror.example/%zz/", path},
      {"https://mirror.example\\agents\\", shape},
      {"https://mirror%2eexample/", shape},
      {"https:mirror.example/", shape},
      {"https:///agents/", shape},
      {"D:archives", shape},
      {"D:/archives", shape},
      {"D:\\archives/sub", shape},
      {"D:\\a\\\\b", shape},
      {"D:\\a\\..\\b", shape},
      {"D:\\a\\.", shape},
      {"D:\\a?b", shape},
      {"D:\\a:stream", shape},
      {"D:\\a\"b", shape},
      {"D:\\a\tb", shape},
      {"\\\\?\\C:\\archives", shape},
      {"\\\\.\\pipe\\archives", shape},
      {"\\\\fs01", shape},
      {"\\\\fs01\\", shape},
      {"\\\\ser ver\\share", shape},
      {"//server/share", shape},
      {"agent-zips", shape},
      {".\\archives", shape},
      {"", shape},
      {"None", shape},
  };
  for (const Refused& c : refused) {
    SCOPED_TRACE(c.value);
    const std::string text = problem({"--payload-source", c.value});
    EXPECT_THAT(text, HasSubstr(std::string("error: --payload-source: ") + c.problem));
    // The value itself is never repeated: a mirror URL may hold a secret.
    if (c.value[0] != '\0') {
      EXPECT_THAT(text, ::testing::Not(HasSubstr(c.value)));
    }
  }
}

TEST(CommandLine, EdgeFormsThatAreAccepted) {
  EXPECT_EQ(parsed({"--"}), Cli{});
  EXPECT_TRUE(parsed({"--quiet=true", "--console="}).console);
  // An attached empty value is the same as an empty next argument, never the argument after it.
  Cli empty_uninstall;
  empty_uninstall.quiet = true;
  empty_uninstall.uninstall = "";
  EXPECT_EQ(parsed({"--uninstall=", "--quiet"}), empty_uninstall);
  EXPECT_EQ(parsed({"--watch=--quiet"}).watch, "--quiet");
  EXPECT_EQ(parsed({"--activate", "-q"}).activate, "-q");
  EXPECT_EQ(parsed({"--activate=a=b"}).activate, "a=b");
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
  EXPECT_EQ(std::get<Cli>(outcome).extract_runner, path);
}
#else
TEST(CommandLine, PathBytesReachTheCliUnchanged) {
  const std::string path = "/tmp/a\xff\xfe.exe";
  EXPECT_EQ(parsed({"--write-uninstaller", path.c_str()}).write_uninstaller, path);
}
#endif

TEST(CommandLine, HelpText) {
  const CliOutcome outcome = parse({"--help"});
  ASSERT_TRUE(std::holds_alternative<CliShowText>(outcome));
  EXPECT_EQ(std::get<CliShowText>(outcome).text,
            "Install and connect an agent to Vellumcrest\n"
            "Usage: vellumcrest-setup.exe [OPTIONS]\n"
            "\n"
            "Options:\n"
            "  --quiet                     Install without confirmation or a progress window (IT deployment)\n"
            "  --console                   Print progress to inherited stdout (diagnostics and automation)\n"
            "  --uninstall <UNINSTALL>     Remove an agent installed by this bootstrapper\n"
            "  --purge                     Also remove the saved enrollment credentials\n"
            "  --proxy <PROXY>             Install through this HTTP proxy (http://host:port), or none to connect directly\n"
            "  --payload-source <PAYLOAD_SOURCE>  Also look for the agent's archive in this folder, share or https:// "
            "mirror; none forgets it\n"
            "  --help                      Print help\n"
            "  --version                   Print version");
}

TEST(CommandLine, HelpAndVersionWinOverOtherOptions) {
  const CliOutcome version = parse({"--version"});
  ASSERT_TRUE(std::holds_alternative<CliShowText>(version));
  EXPECT_EQ(std::get<CliShowText>(version).text, "vellumcrest-setup 1.0.0-rc.9 (38afeab023c4)");
  for (auto args : {std::initializer_list<const char*>{"--quiet", "--help"}, {"--help", "--purge", "x"}}) {
    const CliOutcome outcome = parse(args);
    ASSERT_TRUE(std::holds_alternative<CliShowText>(outcome));
    EXPECT_THAT(std::get<CliShowText>(outcome).text, HasSubstr("Options:"));
  }
  // --version wins over --help, and both may be repeated.
  const CliOutcome both = parse({"--help", "--version", "--help", "--version"});
  ASSERT_TRUE(std::holds_alternative<CliShowText>(both));
  EXPECT_EQ(std::get<CliShowText>(both).text, "vellumcrest-setup 1.0.0-rc.9 (38afeab023c4)");
}

}  // namespace
}  // namespace vellumcrest

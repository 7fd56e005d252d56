#include "run_modes/relaunch_parameters.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace vellumcrest {
namespace {

Result<OsString> parameters_of(std::initializer_list<const char*> arguments) {
  std::vector<OsString> args;
  for (const char* argument : arguments) args.push_back(os_from_wtf8(argument));
  return relaunch_parameters(args);
}

TEST(RelaunchParameters, JoinsPlainWordsWithSingleBlanks) {
  EXPECT_EQ(parameters_of({}), OsString());
  EXPECT_EQ(parameters_of({"--uninstall", "vector", "--purge", "--quiet"}),
            os_from_wtf8("--uninstall vector --purge --quiet"));
  EXPECT_EQ(parameters_of({"--activate", "elastic-agent", "--console"}),
            os_from_wtf8("--activate elastic-agent --console"));
}

TEST(RelaunchParameters, RefusesAnythingThatWouldNeedQuoting) {
  for (const char* argument : {"--uninstall=vector", "a b", "a_b", "a.b", "C:", "a\\b", "a/b", "\"", "'",
                               "caf\xc3\xa9", "\t"}) {
    SCOPED_TRACE(argument);
    const auto result = parameters_of({"--quiet", argument});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "unsupported elevation argument");
  }
}

TEST(RelaunchParameters, TheProxyValueMayHoldUrlCharacters) {
  EXPECT_EQ(parameters_of({"--proxy", "http://proxy.example:8080", "--quiet"}),
            os_from_wtf8("--proxy http://proxy.example:8080 --quiet"));
  EXPECT_EQ(parameters_of({"--proxy", "http://[::1]:3128/"}), os_from_wtf8("--proxy http://[::1]:3128/"));
  // Only right after --proxy, and still nothing that would need quoting.
  for (auto arguments : {std::initializer_list<const char*>{"--quiet", "http://proxy.example:8080"},
                         {"--proxy=http://proxy.example:8080"},
                         {"--proxy", "http://proxy.example:8080", "a.b"},
                         {"--proxy", "http://proxy example:8080"},
                         {"--proxy", "\"http://proxy:8080\""},
                         {"--proxy", "http://u@proxy:8080"}}) {
    SCOPED_TRACE(*arguments.begin());
    const auto result = parameters_of(arguments);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "unsupported elevation argument");
  }
}

TEST(RelaunchParameters, ThePayloadSourceValueIsQuotedWhereItNeedsIt) {
  const struct {
    const char* source;
    const char* word;
  } cases[] = {
      {"D:\\archives", "D:\\archives"},
      {"D:\\Agent Archives", "\"D:\\Agent Archives\""},
      {"D:\\Agent Archives\\", "\"D:\\Agent Archives\\\\\""},  // the trailing backslash doubled
      {"\\\\server\\deploy share\\x64", "\"\\\\server\\deploy share\\x64\""},
      {"https://mirror.example:8443/agents/", "https://mirror.example:8443/agents/"},
      {"none", "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(parameters_of({"--quiet", "--payload-source", c.source, "--console"}),
              os_from_wtf8(std::string("--quiet --payload-source ") + c.word + " --console"));
  }
  // Only right after --payload-source, only what the option accepts, and never the attached form.
  for (auto arguments : {std::initializer_list<const char*>{"--quiet", "D:\\archives"},
                         {"--payload-source=D:\\archives"},
                         {"--payload-source", "D:\\a\"b"},
                         {"--payload-source", "https://user:pw@mirror.example/"},
                         {"--payload-source", "D:\\archives", "D:\\archives"}}) {
    SCOPED_TRACE(*arguments.begin());
    const auto result = parameters_of(arguments);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "unsupported elevation argument");
  }
}

}  // namespace
}  // namespace vellumcrest

#include "script_host/embedded_script.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "base/version.h"

namespace vellumcrest {
namespace {

// The build fills the script once; the executable carries it as it is.
TEST(EmbeddedScript, IsFinishedWithThisBuildsValues) {
  const std::string script(install_script());
  for (const char* name : {"__AGENT_KINDS__", "__CALLBACKS__", "__PAYLOADS__", "__ARCH__", "__TRIPLE_ARCH__", "__VERSION__"}) {
    EXPECT_THAT(script, testing::Not(testing::HasSubstr(name)));
  }
  const std::string_view version = kProgramVersion.substr(0, kProgramVersion.find(' '));
  EXPECT_THAT(script, testing::HasSubstr("'" + std::string(version) + "'"));
#if defined(__x86_64__) || defined(_M_X64)
  EXPECT_THAT(script, testing::HasSubstr("'x86_64'"));
#endif
  EXPECT_THAT(script, testing::HasSubstr(R"("Key":"vellumcrest-agent")"));
}

}  // namespace
}  // namespace vellumcrest

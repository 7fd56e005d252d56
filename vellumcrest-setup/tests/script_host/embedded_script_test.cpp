#include "script_host/embedded_script.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <zlib.h>

#include <string>
#include <vector>

#include "base/version.h"

namespace vellumcrest {
namespace {

// The build fills the script once; the executable carries it compressed and gives it back whole.
TEST(EmbeddedScript, IsFinishedWithThisBuildsValues) {
  const Result<std::string> inflated = install_script();
  ASSERT_TRUE(inflated.has_value()) << inflated.error().message();
  const std::string& script = *inflated;
  EXPECT_TRUE(script.starts_with("# ")) << script.substr(0, 40);
  EXPECT_TRUE(script.ends_with("\n")) << script.substr(script.size() - 40);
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

std::vector<unsigned char> gzip_member(std::string_view text) {
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::vector<unsigned char> member(deflateBound(&stream, static_cast<uLong>(text.size())) + 32);
  stream.next_in = reinterpret_cast<unsigned char*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = member.data();
  stream.avail_out = static_cast<uInt>(member.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  member.resize(stream.total_out);
  deflateEnd(&stream);
  return member;
}

TEST(EmbeddedScript, InflatesOnlyAWholeMemberOfTheStatedLength) {
  const std::string text = "param($inputData)\n" + std::string(5000, 'x') + "\nexit 0\n";
  const std::vector<unsigned char> whole = gzip_member(text);
  EXPECT_EQ(inflate_script(whole).value(), text);

  std::vector<unsigned char> cut(whole.begin(), whole.end() - 5);
  std::vector<unsigned char> followed = whole;
  followed.push_back(0);
  std::vector<unsigned char> misstated = whole;
  misstated[misstated.size() - 4] ^= 1;  // the trailer's length
  std::vector<unsigned char> huge = whole;
  huge[huge.size() - 1] = 0xff;  // over a gigabyte stated
  std::vector<unsigned char> altered = whole;
  altered[altered.size() / 2] ^= 0x40;  // the checksum no longer matches
  for (const auto& damaged : {cut, followed, misstated, huge, altered, std::vector<unsigned char>()}) {
    const Result<std::string> inflated = inflate_script(damaged);
    ASSERT_FALSE(inflated.has_value());
    EXPECT_EQ(inflated.error().message(), "the install script carried by this executable is damaged");
  }
}

}  // namespace
}  // namespace vellumcrest

#include "vc_tag_cli.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "support/der_builder.h"
#include "support/pe_builder.h"
#include "support/temp_dir.h"
#include "vc-installer/tag.h"
#include "vc_tag_files.h"
#include "vc_tag_show.h"

namespace vellumcrest {
namespace {

using test::Bytes;

constexpr std::string_view kProfileJson =
    R"({ "format": 1, "agent": "telegraf", "mode": "class", "agent_url": "https://vc.example.com",
        "enrollment_token": "vce_SECRET0123456789" })";

struct Outcome {
  int code;
  std::string out;
  std::string err;
};

class VcTagCommandLine : public testing::Test {
 protected:
  VcTagCommandLine() {
    test::write_file(dir_ / "setup.exe", test::unsigned_image());
    test::write_file(dir_ / "profile.json", test::bytes_of(kProfileJson));
  }

  Outcome run(std::vector<std::string> args) {
    args.insert(args.begin(), "vc-tag");
    std::ostringstream out;
    std::ostringstream err;
    const int code = run_vc_tag(args, out, err);
    return {code, out.str(), err.str()};
  }
  std::string path(std::string_view name) const { return display_path(dir_ / name); }

  test::TempDir dir_;
};

TEST_F(VcTagCommandLine, StampThenShowRoundTripsWithTheTokenMasked) {
  const Outcome stamp = run({"stamp", path("setup.exe"), "--profile", path("profile.json")});
  EXPECT_EQ(stamp.code, 0) << stamp.err;
  EXPECT_EQ(stamp.err, "");

  const Outcome show = run({"show", path("setup.exe")});
  EXPECT_EQ(show.code, 0) << show.err;
  EXPECT_EQ(show.out,
            "tag: unsigned (tag block) at offset 1024\n"
            "format: 1\n"
            "agent: telegraf\n"
            "mode: class\n"
            "agent_url: https://vc.example.com\n"
            "enrollment_token: vce_********\n");
  EXPECT_EQ(show.out.find("SECRET"), std::string::npos);
}

TEST_F(VcTagCommandLine, ShowsWhereTheEmptyTagOfATemplateIs) {
  test::write_file(dir_ / "signed.exe",
                   test::signed_image(test::pkcs7({test::certificate(
                       {test::plain_extension(), test::tag_extension(test::tag_area())})})));
  const struct {
    std::string file;
    std::string tag;
  } cases[] = {
      {"setup.exe", "tag: unsigned (tag block) at offset 1024\n"},
      {"signed.exe", "tag: signed (certificate extension) at offset "},
  };
  for (const auto& c : cases) {
    const Outcome show = run({"show", path(c.file)});
    EXPECT_EQ(show.code, 0) << show.err;
    EXPECT_EQ(show.out.substr(0, c.tag.size()), c.tag) << show.out;
    EXPECT_TRUE(show.out.ends_with("\nprofile: not configured\n")) << show.out;
    EXPECT_EQ(std::count(show.out.begin(), show.out.end(), '\n'), 2) << show.out;
  }
}

TEST_F(VcTagCommandLine, RemovesTheUnsignedBlockOnlyFromAnUnsignedTemplate) {
  const Bytes original = test::read_file(dir_ / "setup.exe");
  const Outcome removed = run({"remove-block", path("setup.exe"), "-o", path("bare.exe")});
  ASSERT_EQ(removed.code, 0) << removed.err;
  EXPECT_EQ(test::read_file(dir_ / "setup.exe"), original);
  EXPECT_EQ(test::read_file(dir_ / "bare.exe"), test::build_pe());

  test::write_file(dir_ / "signed.exe",
                   test::signed_image(test::pkcs7({test::certificate({test::plain_extension()})})));
  const struct {
    std::string file;
    std::string message;
  } refused[] = {
      {"bare.exe", "installer template: missing unsigned installer tag\n"},
      {"signed.exe",
       "the template is already signed; start from the unsigned template as built\n"},
  };
  for (const auto& c : refused) {
    const Bytes before = test::read_file(dir_ / c.file);
    const Outcome result = run({"remove-block", path(c.file)});
    EXPECT_EQ(result.code, 1) << c.file;
    EXPECT_EQ(result.err, c.message);
    EXPECT_EQ(test::read_file(dir_ / c.file), before);
  }
}

TEST_F(VcTagCommandLine, WritesToTheOutputAndLeavesTheInputAlone) {
  const Bytes original = test::read_file(dir_ / "setup.exe");
  EXPECT_EQ(run({"stamp", path("setup.exe"), "--profile", path("profile.json"), "-o",
                 path("configured.exe")})
                .code,
            0);
  EXPECT_EQ(test::read_file(dir_ / "setup.exe"), original);
  EXPECT_TRUE(read_profile(test::read_file(dir_ / "configured.exe")));

  EXPECT_EQ(run({"clear", path("configured.exe"), "--output", path("removal.exe")}).code, 0);
  EXPECT_EQ(test::read_file(dir_ / "removal.exe"), original);
  EXPECT_EQ(run({"clear", path("configured.exe")}).code, 0);
  EXPECT_EQ(test::read_file(dir_ / "configured.exe"), original);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "configured.exe.vc-tag-partial"));
}

TEST_F(VcTagCommandLine, FailuresPrintTheExactMessageAndExitWithOne) {
  test::write_file(
      dir_ / "bad-token.json",
      test::bytes_of(R"({"format":1,"agent":"vector","mode":"enroll",)"
                     R"("agent_url":"https://vc.example.com","enrollment_token":"nope"})"));
  test::write_file(dir_ / "dll.exe", [] {
    Bytes dll = test::unsigned_image();
    test::put_u16_le(dll, 0x80 + 22, 0x2022);
    return dll;
  }());
  const Bytes original = test::read_file(dir_ / "setup.exe");
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"show", path("dll.exe")}, "installer template: not an executable PE image\n"},
      {{"clear", path("dll.exe")}, "installer template: not an executable PE image\n"},
      {{"stamp", path("setup.exe"), "--profile", path("bad-token.json")},
       "invalid enrollment token\n"},
      {{"show", path("missing.exe")}, "cannot read " + path("missing.exe") + ": "},
      {{"stamp", path("setup.exe"), "--profile", path("missing.json")},
       "cannot read " + path("missing.json") + ": "},
  };
  for (const auto& c : cases) {
    const Outcome result = run(c.args);
    EXPECT_EQ(result.code, 1) << c.message;
    EXPECT_EQ(result.err.substr(0, c.message.size()), c.message);
    EXPECT_EQ(result.out, "");
  }
  EXPECT_EQ(test::read_file(dir_ / "setup.exe"), original);
}

TEST_F(VcTagCommandLine, RejectedCommandLinesExitWithTwoAndHelpWithZero) {
  const std::vector<std::vector<std::string>> rejected = {
      {},
      {"show"},
      {"stamp", path("setup.exe")},
      {"unknown", path("setup.exe")},
      {"show", path("setup.exe"), "--profile", path("profile.json")},
      {"show", "a", "b"}};
  for (const auto& args : rejected) {
    const Outcome result = run(args);
    EXPECT_EQ(result.code, 2) << testing::PrintToString(args);
    EXPECT_NE(result.err, "") << testing::PrintToString(args);
  }
  const Outcome help = run({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("stamp"), std::string::npos);
}

TEST(MaskToken, KeepsOnlyThePrefix) {
  EXPECT_EQ(mask_token("vce_0123456789abcdef"), "vce_********");
  EXPECT_EQ(mask_token("vce_"), "********");
  EXPECT_EQ(mask_token(""), "********");
}

}  // namespace
}  // namespace vellumcrest

#include "script_host/request_envelope.h"

#include <gtest/gtest.h>

namespace vellumcrest {
namespace {

using nlohmann::json;

// A script with every character class the writer treats specially.
const std::string kScript = "param($inputData)\n# Grüße / \"q\" \\ \t\r\b\f\x01\x1f\x7f end";
const std::string kEscapedScript =
    R"("param($inputData)\n# Grüße / \"q\" \\ \t\r\b\f\u0001\u001f)" "\x7f" R"( end")";

json install_request() {
  // Members added in the profile record's declared order, format first.
  json profile = json::object();
  profile["format"] = 1;
  profile["agent"] = "vector";
  profile["mode"] = "enroll";
  profile["agent_url"] = "https://vc.example/agent/";
  profile["enrollment_token"] = "vcet_0123456789";
  json request = json::object();
  request["profile"] = std::move(profile);
  request["agent"] = "vector";
  request["action"] = "install";
  return request;
}

json request(std::string_view action, std::string_view agent) {
  return json{{"action", action}, {"agent", agent}};
}

json uninstall_request(bool purge) {
  json document = request("uninstall", "telegraf");
  document["purge"] = purge;
  return document;
}

struct EnvelopeCase {
  const char* name;
  json request;
  std::string request_text;
};

class BuildEnvelope : public testing::TestWithParam<EnvelopeCase> {};

TEST_P(BuildEnvelope, WritesCompactSortedJsonWithTheScriptLast) {
  const Result<std::string> envelope = build_envelope(kScript, GetParam().request);
  ASSERT_TRUE(envelope.has_value()) << envelope.error().text();
  EXPECT_EQ(*envelope, R"({"request":)" + GetParam().request_text + R"(,"script":)" + kEscapedScript + "}");
}

INSTANTIATE_TEST_SUITE_P(
    RequestKinds, BuildEnvelope,
    testing::Values(
        EnvelopeCase{"Install", install_request(),
                     R"({"action":"install","agent":"vector","profile":{"agent":"vector",)"
                     R"("agent_url":"https://vc.example/agent/","enrollment_token":"vcet_0123456789",)"
                     R"("format":1,"mode":"enroll"}})"},
        EnvelopeCase{"UninstallKeepingState", uninstall_request(false),
                     R"({"action":"uninstall","agent":"telegraf","purge":false})"},
        EnvelopeCase{"UninstallWithPurge", uninstall_request(true),
                     R"({"action":"uninstall","agent":"telegraf","purge":true})"},
        EnvelopeCase{"Activate", request("activate", "telegraf"), R"({"action":"activate","agent":"telegraf"})"},
        EnvelopeCase{"Watch", request("watch", "vector"), R"({"action":"watch","agent":"vector"})"}),
    [](const testing::TestParamInfo<EnvelopeCase>& test_case) { return test_case.param.name; });

TEST(BuildEnvelopeNames, OrdersByBytesNotByInsertionOrCase) {
  json document = json::object();
  document["b"] = 1;
  document["B"] = 2;
  document["a_b"] = 3;
  document["ab"] = 4;
  document["\xc3\xa9"] = 5;  // é sorts after every ASCII name
  document["z"] = 6;
  const Result<std::string> envelope = build_envelope("", document);
  ASSERT_TRUE(envelope.has_value());
  EXPECT_EQ(*envelope, "{\"request\":{\"B\":2,\"a_b\":3,\"ab\":4,\"b\":1,\"z\":6,\"\xc3\xa9\":5},\"script\":\"\"}");
}

TEST(InstallerFolder, OnlyAnInstallRequestGainsTheFolderOfTheStartedInstaller) {
  const json install = with_installer_folder(install_request(), "C:\\Deploy\\Vellumcrest\\setup.exe");
  EXPECT_EQ(install["installer_folder"], "C:\\Deploy\\Vellumcrest");
  EXPECT_EQ(install["profile"], install_request()["profile"]);
  for (const char* action : {"uninstall", "activate", "watch"}) {
    EXPECT_EQ(with_installer_folder(request(action, "vector"), "C:\\setup.exe"), request(action, "vector")) << action;
  }
}

TEST(BuildEnvelopeErrors, TextThatIsNotUtf8IsAnErrorValue) {
  const Result<std::string> envelope = build_envelope("ok \xff", request("watch", "vector"));
  ASSERT_FALSE(envelope.has_value());
  EXPECT_EQ(envelope.error().text(), "invalid UTF-8 byte at index 3: 0xFF");
}

}  // namespace
}  // namespace vellumcrest

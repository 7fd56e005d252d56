#include "run_modes/run_plan.h"

#include <gtest/gtest.h>

namespace vellumcrest {
namespace {

TEST(RunPlan, UninstallRequestAndConfirmation) {
  const auto plain = plan_uninstall("vector", false);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->kind, AgentKind::Vector);
  EXPECT_EQ(plain->request.dump(), R"({"action":"uninstall","agent":"vector","purge":false})");
  EXPECT_EQ(plain->confirmation,
            "Remove Vector and its Windows service?\nProtected enrollment state will be retained for repair.");

  const auto purge = plan_uninstall("vellumcrest-agent", true);
  ASSERT_TRUE(purge);
  EXPECT_EQ(purge->request.dump(), R"({"action":"uninstall","agent":"vellumcrest-agent","purge":true})");
  EXPECT_EQ(purge->confirmation,
            "Remove Vellumcrest Agent and its Windows service?\nSaved enrollment credentials will also be removed.");
}

TEST(RunPlan, InstallConfirmationNamesTheServerAndAProxyGivenOnTheCommandLine) {
  const std::string tail =
      "\n\nThe agent will run as a Windows system service. Continue only if this is your intended Vellumcrest server.";
  EXPECT_EQ(install_confirmation(AgentKind::Vector, "https://vc.example/agent/", std::nullopt),
            "Install Vector and connect this machine to:\n\nhttps://vc.example/agent/" + tail);
  EXPECT_EQ(install_confirmation(AgentKind::Alloy, "https://vc.example/agent/", "none"),
            "Install Alloy and connect this machine to:\n\nhttps://vc.example/agent/" + tail);
  EXPECT_EQ(install_confirmation(AgentKind::Telegraf, "https://vc.example/agent/", "http://proxy.example:8080"),
            "Install Telegraf and connect this machine to:\n\nhttps://vc.example/agent/\n"
            "through the proxy http://proxy.example:8080, given on the command line" + tail);
}

TEST(RunPlan, ActivateAndWatchAcceptTheirKindsOnly) {
  struct Case {
    const char* key;
    const char* activate_error;  // nullptr: accepted
    const char* watch_error;
  };
  const char* own_service = "this agent activates through its own service";
  const char* no_watchdog = "only the Vector service needs a watchdog";
  const Case cases[] = {
      {"telegraf", nullptr, no_watchdog},
      {"vector", nullptr, nullptr},
      {"elastic-agent", own_service, no_watchdog},
      {"vellumcrest-agent", own_service, no_watchdog},
      {"alloy", own_service, no_watchdog},
      {"Vector", "unknown agent kind", "unknown agent kind"},
      {"", "unknown agent kind", "unknown agent kind"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const auto activate = plan_activate(c.key);
    const auto watch = plan_watch(c.key);
    if (c.activate_error) {
      EXPECT_EQ(activate.error().text(), c.activate_error);
    } else {
      EXPECT_EQ(activate->request.dump(), std::string(R"({"action":"activate","agent":")") + c.key + "\"}");
      EXPECT_EQ(activate->confirmation, "");
    }
    if (c.watch_error) {
      EXPECT_EQ(watch.error().text(), c.watch_error);
    } else {
      EXPECT_EQ(watch->request.dump(), std::string(R"({"action":"watch","agent":")") + c.key + "\"}");
      EXPECT_EQ(watch->confirmation, "");
    }
  }
  EXPECT_EQ(plan_uninstall("Vector", false).error().text(), "unknown agent kind");
}

}  // namespace
}  // namespace vellumcrest

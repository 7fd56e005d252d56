#include "agent_kinds/agent_kinds.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "vc-installer/token_prefixes.h"

extern "C" const char vc_agent_kind_table_begin[];
extern "C" const char vc_agent_kind_table_end[];

namespace vellumcrest {
namespace {

TEST(AgentKinds, FactsByKind) {
  struct Row {
    AgentKind kind;
    const char* label;
    const char* service;
    bool activate;
    int watch_limit_seconds;
  };
  const Row rows[] = {
      {AgentKind::Telegraf, "Telegraf", "vellumcrest-telegraf", true, 0},
      {AgentKind::Vector, "Vector", "vector", true, 120},
      {AgentKind::ElasticAgent, "Elastic Agent", "Elastic Agent", false, 0},
      {AgentKind::VellumcrestAgent, "Vellumcrest Agent", "vellumcrest-agent", false, 0},
      {AgentKind::Alloy, "Alloy", "Alloy", false, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(agent_kind_label(row.kind), row.label);
    EXPECT_EQ(agent_kind_service_name(row.kind), row.service);
    EXPECT_EQ(accepts_activate(row.kind), row.activate);
    EXPECT_EQ(accepts_watch(row.kind), row.watch_limit_seconds != 0);
    EXPECT_EQ(watch_limit(row.kind), std::chrono::seconds(row.watch_limit_seconds));
  }
}

TEST(AgentKinds, WatchdogRefusalNamesTheKindsThatHaveOne) {
  EXPECT_EQ(watchdog_refusal(), "only the Vector service needs a watchdog");
}

// The credentials the server issues each kind at enrollment are told apart by their prefixes,
// which only the install script reads: four characters, none another kind's or the enrollment
// token's.
TEST(AgentKinds, CredentialPrefixesAreDistinctFromEachOtherAndTheEnrollmentToken) {
  const auto table = nlohmann::json::parse(std::string(vc_agent_kind_table_begin, vc_agent_kind_table_end));
  std::set<std::string> seen = {std::string(token_prefixes::kEnrollment)};
  for (const auto& row : table.at("kinds")) {
    const std::string prefix = row.at("TokenPrefix").get<std::string>();
    if (prefix.empty()) continue;
    SCOPED_TRACE(prefix);
    ASSERT_EQ(prefix.size(), 4u);
    for (char c : prefix.substr(0, 3)) EXPECT_TRUE(c >= 'a' && c <= 'z');
    EXPECT_EQ(prefix[3], '_');
    EXPECT_TRUE(seen.insert(prefix).second);
  }
  EXPECT_EQ(seen.size(), 4u);
}

}  // namespace
}  // namespace vellumcrest

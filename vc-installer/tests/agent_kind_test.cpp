#include "vc-installer/agent_kind.h"

#include <gtest/gtest.h>

namespace vellumcrest {
namespace {

TEST(AgentKind, TableByValue) {
  struct Row {
    AgentKind kind;
    int value;
    const char* key;
    const char* label;
    bool activate;
    bool watch;
  };
  const Row rows[] = {
      {AgentKind::Telegraf, 0, "telegraf", "Telegraf", true, false},
      {AgentKind::Vector, 1, "vector", "Vector", true, true},
      {AgentKind::ElasticAgent, 2, "elastic-agent", "Elastic Agent", false, false},
      {AgentKind::VellumcrestAgent, 3, "vellumcrest-agent", "Vellumcrest Agent", false, false},
      {AgentKind::Alloy, 4, "alloy", "Alloy", false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.key);
    EXPECT_EQ(static_cast<int>(row.kind), row.value);
    EXPECT_EQ(agent_kind_key(row.kind), row.key);
    EXPECT_EQ(agent_kind_label(row.kind), row.label);
    EXPECT_EQ(accepts_activate(row.kind), row.activate);
    EXPECT_EQ(accepts_watch(row.kind), row.watch);
    EXPECT_EQ(agent_kind_facts(row.kind).watch_limit_seconds, row.watch ? 120 : 0);
    EXPECT_EQ(parse_agent_kind(row.key), row.kind);
  }
}

TEST(AgentKind, ParsingIsExact) {
  for (const char* text : {"Vector", "VECTOR", " vector", "vector ", "", "Elastic Agent",
                           "elastic_agent", "vector\n"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_agent_kind(text), std::nullopt);
  }
  EXPECT_EQ(parse_agent_kind(std::string_view("vector\0", 7)), std::nullopt);
}

}  // namespace
}  // namespace vellumcrest

/*
 * Pins the number, key and class-mode answer of each listed agent kind, and checks that parsing
 * turns a key back into its kind but rejects near misses in case, spacing or punctuation.
 */
#include "vc-installer/agent_kind.h"

#include <gtest/gtest.h>

namespace vellumcrest {
namespace {

TEST(AgentKind, KeysByValue) {
  struct Row {
    AgentKind kind;
    int value;
    const char* key;
    bool class_mode;
  };
  const Row rows[] = {
      {AgentKind::Telegraf, 0, "telegraf", true},
      {AgentKind::Vector, 1, "vector", false},
      {AgentKind::ElasticAgent, 2, "elastic-agent", false},
      {AgentKind::VellumcrestAgent, 3, "vellumcrest-agent", false},
      {AgentKind::Alloy, 4, "alloy", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.key);
    EXPECT_EQ(static_cast<int>(row.kind), row.value);
    EXPECT_EQ(agent_kind_key(row.kind), row.key);
    EXPECT_EQ(accepts_class_mode(row.kind), row.class_mode);
    EXPECT_EQ(parse_agent_kind(row.key), row.kind);
  }
}

TEST(AgentKind, ParsingIsExact) {
  for (const char* text : {"Vector", "VECTOR", " vector", "vector ", "", "Elastic Agent",
                           "elastic_agent", "vector\n"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_agent_kind(text), std::nullopt);
  }
  // The explicit length keeps the NUL in the view; as a plain C string this would end early and
  // read as the valid key "vector".
  EXPECT_EQ(parse_agent_kind(std::string_view("vector\0", 7)), std::nullopt);
}

}  // namespace
}  // namespace vellumcrest

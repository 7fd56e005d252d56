#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vellumcrest {

// The agents the bootstrapper can install, valued by position: the value is part of the
// installer profile's meaning and must never be reordered.
enum class AgentKind : std::uint8_t {
  Telegraf = 0,
  Vector = 1,
  ElasticAgent = 2,
  VellumcrestAgent = 3,
  Alloy = 4,
};

// Every kind in the order of its value; the key table has one row for each.
inline constexpr auto kAllAgentKinds = std::to_array<AgentKind>({
    AgentKind::Telegraf, AgentKind::Vector, AgentKind::ElasticAgent,
    AgentKind::VellumcrestAgent, AgentKind::Alloy});

// What the installer profile knows of a kind. Everything else the bootstrapper and the install
// script know of it is in the bootstrapper's kind table, whose rows are checked against these
// when it is compiled.
struct AgentKindKey {
  AgentKind kind;
  std::string_view key;  // the exact text used on the command line, in the profile and the request
  bool class_mode;       // a profile may ask for class enrollment for this kind
};

// Indexed by the kind's value.
inline constexpr std::array<AgentKindKey, kAllAgentKinds.size()> kAgentKindKeys = {{
    {.kind = AgentKind::Telegraf, .key = "telegraf", .class_mode = true},
    {.kind = AgentKind::Vector, .key = "vector", .class_mode = false},
    {.kind = AgentKind::ElasticAgent, .key = "elastic-agent", .class_mode = false},
    {.kind = AgentKind::VellumcrestAgent, .key = "vellumcrest-agent", .class_mode = false},
    {.kind = AgentKind::Alloy, .key = "alloy", .class_mode = false},
}};

constexpr std::string_view agent_kind_key(AgentKind kind) {
  return kAgentKindKeys[static_cast<std::size_t>(kind)].key;
}
constexpr bool accepts_class_mode(AgentKind kind) {
  return kAgentKindKeys[static_cast<std::size_t>(kind)].class_mode;
}

// Exact, case-sensitive match against the keys; anything else is no kind at all.
std::optional<AgentKind> parse_agent_kind(std::string_view key);

}  // namespace vellumcrest

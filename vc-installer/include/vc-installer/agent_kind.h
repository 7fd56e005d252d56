#pragma once

#include <array>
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

inline constexpr std::array<AgentKind, 5> kAllAgentKinds = {
    AgentKind::Telegraf, AgentKind::Vector, AgentKind::ElasticAgent,
    AgentKind::VellumcrestAgent, AgentKind::Alloy};

// The exact text used on the command line, in the installer profile and in the request.
std::string_view agent_kind_key(AgentKind kind);
// The text shown to people.
std::string_view agent_kind_label(AgentKind kind);
// Whether the minute activation run and the watchdog run apply to this kind.
bool accepts_activate(AgentKind kind);
bool accepts_watch(AgentKind kind);

// Exact, case-sensitive match against the keys; anything else is no kind at all.
std::optional<AgentKind> parse_agent_kind(std::string_view key);

}  // namespace vellumcrest

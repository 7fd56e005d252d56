#include "vc-installer/agent_kind.h"

#include <cstddef>

#include "vc-installer/token_prefixes.h"

namespace vellumcrest {
namespace {

// Indexed by the kind's value.
constexpr std::array<AgentKindFacts, kAllAgentKinds.size()> kRows = {{
    {.kind = AgentKind::Telegraf, .key = "telegraf", .label = "Telegraf", .activate = true, .watch_limit_seconds = 0,
     .service_name = "vellumcrest-telegraf", .install = "Install-Collector", .remove = "Remove-KindService",
     .executable = "telegraf.exe", .token_prefix = token_prefixes::kTelegraf, .user_agent = "Telegraf/{0}",
     .config_source = "environment", .foreign_service = "telegraf", .event_log_source = true, .x64_only = false,
     .whole_distribution = false, .carried = false},
    {.kind = AgentKind::Vector, .key = "vector", .label = "Vector", .activate = true, .watch_limit_seconds = 120,
     .service_name = "vector", .install = "Install-Collector", .remove = "Remove-KindService",
     .executable = "vector.exe", .token_prefix = token_prefixes::kVector,
     .user_agent = "Vector/{0} (x86_64-pc-windows-msvc)", .config_source = "bootstrap-file", .foreign_service = "",
     .event_log_source = false, .x64_only = true, .whole_distribution = false, .carried = false},
    {.kind = AgentKind::ElasticAgent, .key = "elastic-agent", .label = "Elastic Agent", .activate = false,
     .watch_limit_seconds = 0, .service_name = "Elastic Agent", .install = "Install-Delegated",
     .remove = "Remove-ElasticAgent", .executable = "elastic-agent.exe", .token_prefix = "", .user_agent = "",
     .config_source = "", .foreign_service = "", .event_log_source = false, .x64_only = false,
     .whole_distribution = true, .carried = false},
    {.kind = AgentKind::VellumcrestAgent, .key = "vellumcrest-agent", .label = "Vellumcrest Agent",
     .activate = false, .watch_limit_seconds = 0, .service_name = "vellumcrest-agent",
     .install = "Install-Delegated", .remove = "Remove-RunnerAgent", .executable = "vellumcrest-agent.exe",
     .token_prefix = "", .user_agent = "", .config_source = "", .foreign_service = "", .event_log_source = false,
     .x64_only = false, .whole_distribution = false, .carried = true},
    {.kind = AgentKind::Alloy, .key = "alloy", .label = "Alloy", .activate = false, .watch_limit_seconds = 0,
     .service_name = "Alloy", .install = "Install-Alloy", .remove = "Remove-AlloyAgent",
     .executable = "alloy-installer-windows-amd64.exe", .token_prefix = token_prefixes::kAlloy, .user_agent = "",
     .config_source = "", .foreign_service = "", .event_log_source = false, .x64_only = true,
     .whole_distribution = false, .carried = false},
}};

// One row per kind, in the order of the kinds' values, so that a kind cannot be added without
// its row (a missing row would be value-initialised as a second Telegraf).
constexpr bool rows_follow_the_kinds() {
  for (std::size_t i = 0; i < kAllAgentKinds.size(); ++i) {
    if (static_cast<std::size_t>(kAllAgentKinds[i]) != i || kRows[i].kind != kAllAgentKinds[i] ||
        kRows[i].key.empty()) {
      return false;
    }
  }
  return true;
}
static_assert(rows_follow_the_kinds(), "the kind table needs one row per kind, in the order of their values");

const AgentKindFacts& row(AgentKind kind) { return kRows[static_cast<std::size_t>(kind)]; }

}  // namespace

const AgentKindFacts& agent_kind_facts(AgentKind kind) { return row(kind); }
std::string_view agent_kind_key(AgentKind kind) { return row(kind).key; }
std::string_view agent_kind_label(AgentKind kind) { return row(kind).label; }
bool accepts_activate(AgentKind kind) { return row(kind).activate; }
bool accepts_watch(AgentKind kind) { return row(kind).watch_limit_seconds != 0; }

std::optional<AgentKind> parse_agent_kind(std::string_view key) {
  for (AgentKind kind : kAllAgentKinds) {
    if (row(kind).key == key) return kind;
  }
  return std::nullopt;
}

}  // namespace vellumcrest

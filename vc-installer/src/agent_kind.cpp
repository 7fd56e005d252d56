#include "vc-installer/agent_kind.h"

namespace vellumcrest {
namespace {

struct AgentKindRow {
  std::string_view key;
  std::string_view label;
  bool activate;
  bool watch;
};

// Indexed by the kind's value.
constexpr std::array<AgentKindRow, 5> kRows = {{
    {"telegraf", "Telegraf", true, false},
    {"vector", "Vector", true, true},
    {"elastic-agent", "Elastic Agent", false, false},
    {"vellumcrest-agent", "Vellumcrest Agent", false, false},
    {"alloy", "Alloy", false, false},
}};

const AgentKindRow& row(AgentKind kind) { return kRows[static_cast<std::size_t>(kind)]; }

}  // namespace

std::string_view agent_kind_key(AgentKind kind) { return row(kind).key; }
std::string_view agent_kind_label(AgentKind kind) { return row(kind).label; }
bool accepts_activate(AgentKind kind) { return row(kind).activate; }
bool accepts_watch(AgentKind kind) { return row(kind).watch; }

std::optional<AgentKind> parse_agent_kind(std::string_view key) {
  for (AgentKind kind : kAllAgentKinds) {
    if (row(kind).key == key) return kind;
  }
  return std::nullopt;
}

}  // namespace vellumcrest

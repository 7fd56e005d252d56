#include "agent_kinds/agent_kinds.h"

#include <cstddef>

namespace vellumcrest {
namespace {

using agent_kind_table::kRows;

// The table is the bootstrapper's view of vc-installer's kinds: one row per kind in the order of
// their values, with the same key and class mode, so that neither can change without the other.
constexpr bool rows_follow_the_kinds() {
  if (kRows.size() != kAgentKindKeys.size()) return false;
  for (std::size_t i = 0; i < kRows.size(); ++i) {
    if (kRows[i].key != kAgentKindKeys[i].key || kRows[i].class_mode != kAgentKindKeys[i].class_mode) return false;
  }
  return true;
}
static_assert(rows_follow_the_kinds(),
              "agent-kinds.json needs one row per kind of vc-installer, in their order, with their keys and class mode");

const agent_kind_table::Row& row(AgentKind kind) { return kRows[static_cast<std::size_t>(kind)]; }

}  // namespace

std::string_view agent_kind_label(AgentKind kind) { return row(kind).label; }
std::string_view agent_kind_service_name(AgentKind kind) { return row(kind).service_name; }
bool accepts_activate(AgentKind kind) { return row(kind).activate; }
bool accepts_watch(AgentKind kind) { return row(kind).watch_limit_seconds != 0; }
std::chrono::seconds watch_limit(AgentKind kind) { return std::chrono::seconds(row(kind).watch_limit_seconds); }

std::string watchdog_refusal() {
  std::string labels;
  std::size_t count = 0;
  for (const AgentKind kind : kAllAgentKinds) {
    if (!accepts_watch(kind)) continue;
    if (count++ > 0) labels += " and ";
    labels += agent_kind_label(kind);
  }
  if (count == 0) return "no service needs a watchdog";
  return "only the " + labels + (count == 1 ? " service needs" : " services need") + " a watchdog";
}

}  // namespace vellumcrest

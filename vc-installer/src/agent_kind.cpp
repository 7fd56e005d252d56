#include "vc-installer/agent_kind.h"

namespace vellumcrest {
namespace {

// One row per kind, in the order of the kinds' values, so that a kind cannot be added without
// its row (a missing row would be value-initialised as a second Telegraf).
constexpr bool rows_follow_the_kinds() {
  for (std::size_t i = 0; i < kAllAgentKinds.size(); ++i) {
    if (static_cast<std::size_t>(kAllAgentKinds[i]) != i || kAgentKindKeys[i].kind != kAllAgentKinds[i] ||
        kAgentKindKeys[i].key.empty()) {
      return false;
    }
  }
  return true;
}
static_assert(rows_follow_the_kinds(), "the key table needs one row per kind, in the order of their values");

}  // namespace

std::optional<AgentKind> parse_agent_kind(std::string_view key) {
  for (const AgentKindKey& row : kAgentKindKeys) {
    if (row.key == key) return row.kind;
  }
  return std::nullopt;
}

}  // namespace vellumcrest

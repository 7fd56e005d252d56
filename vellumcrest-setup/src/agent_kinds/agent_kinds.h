#pragma once

// The bootstrapper's face of the kind table (agent-kinds.json beside this file), which the
// install script reads as it is. The kinds themselves, their keys and their class mode are
// vc-installer's, which the profile and vc-tag share; the table's rows are checked against them
// when this library is compiled.

#include <chrono>
#include <string>
#include <string_view>

#include "agent_kind_table.h"  // written by CMake from agent-kinds.json
#include "vc-installer/agent_kind.h"

namespace vellumcrest {

// The text shown to people.
std::string_view agent_kind_label(AgentKind kind);
// The Windows service the kind's install makes.
std::string_view agent_kind_service_name(AgentKind kind);
// Accepted by --activate: a minute activation task starts the service.
bool accepts_activate(AgentKind kind);
// Accepted by --watch: a minute watchdog task ends a service start that has waited longer than
// watch_limit(kind), so that the service's failure actions start it again. Zero for the others.
bool accepts_watch(AgentKind kind);
std::chrono::seconds watch_limit(AgentKind kind);
// Why --watch refuses a kind: it names the kinds that have a watchdog.
std::string watchdog_refusal();

}  // namespace vellumcrest

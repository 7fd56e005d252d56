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

// Every kind in the order of its value; the kind table below has one row for each.
inline constexpr auto kAllAgentKinds = std::to_array<AgentKind>({
    AgentKind::Telegraf, AgentKind::Vector, AgentKind::ElasticAgent,
    AgentKind::VellumcrestAgent, AgentKind::Alloy});

// Everything the bootstrapper and the install script know about one kind. The install script's
// kind table is written from these rows when the executable is built (tools/write_agent_kinds),
// so a fact added here reaches the script by its member name there; the script compares no
// kind keys of its own. Texts hold no single quote: the table is set into a quoted script string.
struct AgentKindFacts {
  AgentKind kind;
  std::string_view key;           // the exact text used on the command line, in the profile and the request
  std::string_view label;         // the text shown to people
  bool activate;                  // accepted by --activate: a minute activation task starts the service
  // Accepted by --watch when not 0: a minute watchdog task ends a service start that has waited
  // longer than this many seconds, so that the service's failure actions start it again.
  std::uint16_t watch_limit_seconds;
  // For the install script.
  std::string_view service_name;  // the Windows service
  std::string_view install;       // the script operation that installs the kind
  std::string_view remove;        // the script operation that removes what the kind's install made
  std::string_view executable;    // the file the script runs: the agent, or its upstream installer
  std::string_view token_prefix;  // prefix of the credential the server issues the kind at enrollment; "" for none
  std::string_view user_agent;    // of a collector's configuration requests, {0} the catalog version; "" for none
  std::string_view config_source; // where a collector reads its configuration URL: "environment" or "bootstrap-file"
  std::string_view foreign_service;  // the upstream's own service name, which must not exist beside ours; "" for none
  bool event_log_source;          // the install registers an Application event log source named after the service
  bool x64_only;                  // the upstream publishes x64 Windows builds only (arm64 runs them emulated)
  bool whole_distribution;        // the executable needs the upstream's complete distribution beside it
  bool carried;                   // the agent is the runner the bootstrapper carries, not a catalog payload
};

const AgentKindFacts& agent_kind_facts(AgentKind kind);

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

// write-agent-kinds OUTPUT
// Writes the install script's kind table: one JSON object per kind, in the order of the kinds'
// values, with the facts of the bootstrapper's own table under the names the script reads
// ($kind.ServiceName). The build sets it into the script template in place of __AGENT_KINDS__,
// inside a single-quoted string, so no text of it may hold a single quote.

#include <cstdio>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "vc-installer/agent_kind.h"

namespace {

nlohmann::ordered_json script_row(const vellumcrest::AgentKindFacts& facts) {
  const auto text = [](std::string_view value) { return std::string(value); };
  return {
      {"Key", text(facts.key)},
      {"Label", text(facts.label)},
      {"Activate", facts.activate},
      {"Watch", facts.watch_limit_seconds != 0},
      {"WatchLimitSeconds", facts.watch_limit_seconds},
      {"ServiceName", text(facts.service_name)},
      {"Install", text(facts.install)},
      {"Remove", text(facts.remove)},
      {"Executable", text(facts.executable)},
      {"TokenPrefix", text(facts.token_prefix)},
      {"UserAgent", text(facts.user_agent)},
      {"ConfigSource", text(facts.config_source)},
      {"ForeignService", text(facts.foreign_service)},
      {"EventLogSource", facts.event_log_source},
      {"X64Only", facts.x64_only},
      {"WholeDistribution", facts.whole_distribution},
      {"Carried", facts.carried},
  };
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: write-agent-kinds OUTPUT\n";
    return 2;
  }
  nlohmann::ordered_json table = nlohmann::ordered_json::array();
  for (const vellumcrest::AgentKind kind : vellumcrest::kAllAgentKinds) {
    table.push_back(script_row(vellumcrest::agent_kind_facts(kind)));
  }
  const std::string text = table.dump();
  if (text.find('\'') != std::string::npos) {
    std::cerr << "write-agent-kinds: a kind's text holds a single quote, which would end the script's string\n";
    return 1;
  }
  const std::string temporary = std::string(argv[1]) + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) {
      std::cerr << "write-agent-kinds: cannot write " << temporary << "\n";
      return 1;
    }
  }
  if (std::rename(temporary.c_str(), argv[1]) != 0) {
    std::cerr << "write-agent-kinds: cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}

#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "option_values/install_options.h"
#include "vc-installer/agent_kind.h"

namespace vellumcrest {

// What one script run will do, settled before anything needs administrator rights.
struct RunPlan {
  AgentKind kind;
  nlohmann::json request;    // the request document the script receives
  std::string confirmation;  // empty: the run asks no confirmation

  friend bool operator==(const RunPlan&, const RunPlan&) = default;
};

// Install from the profile in the tag of this executable's own file bytes. The options given
// are passed on as the request's `proxy` and `payload_source`.
Result<RunPlan> plan_install(std::span<const std::uint8_t> own_image, const InstallOptions& options);
// The install's confirmation: the kind, the server and, when one was given on the command line,
// the proxy, which answers the run's requests with the elevating account's sign-in.
std::string install_confirmation(AgentKind kind, std::string_view agent_url, const std::optional<std::string>& proxy);
Result<RunPlan> plan_uninstall(std::string_view agent_key, bool purge);
// Activation is for the collectors, whose service waits for its configuration.
Result<RunPlan> plan_activate(std::string_view agent_key);
// The watchdog is for the kinds whose service start can hang (the kind table's watch limit).
Result<RunPlan> plan_watch(std::string_view agent_key);

}  // namespace vellumcrest

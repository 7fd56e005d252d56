#include "run_modes/run_plan.h"

#include "agent_kinds/agent_kinds.h"
#include "vc-installer/profile.h"
#include "vc-installer/tag.h"

namespace vellumcrest {
namespace {

Result<AgentKind> agent_kind_of(std::string_view key) {
  if (auto kind = parse_agent_kind(key)) return *kind;
  return std::unexpected(Error("unknown agent kind"));
}

nlohmann::json request_of(std::string_view action, AgentKind kind) {
  return nlohmann::json{{"action", action}, {"agent", agent_kind_key(kind)}};
}

std::string label_of(AgentKind kind) { return std::string(agent_kind_label(kind)); }

}  // namespace

Result<RunPlan> plan_install(std::span<const std::uint8_t> own_image, const InstallOptions& options) {
  auto profile = read_profile(own_image);
  if (!profile) return std::unexpected(Error(profile.error().text()));
  nlohmann::json request = request_of("install", profile->agent);
  request["profile"] = profile_to_value(*profile);
  // Only when given: without them the script takes what an earlier install saved, or for the
  // proxy the machine's.
  if (options.proxy) request["proxy"] = *options.proxy;
  if (options.payload_source) request["payload_source"] = *options.payload_source;
  return RunPlan{profile->agent, std::move(request),
                 install_confirmation(profile->agent, profile->agent_url, options.proxy)};
}

std::string install_confirmation(AgentKind kind, std::string_view agent_url, const std::optional<std::string>& proxy) {
  // "none" asks for no proxy: nothing stands between the machine and the server.
  const std::string through =
      proxy && *proxy != "none" ? "\nthrough the proxy " + *proxy + ", given on the command line" : "";
  return "Install " + label_of(kind) + " and connect this machine to:\n\n" + std::string(agent_url) + through +
         "\n\nThe agent will run as a Windows system service. Continue only if this is your intended "
         "Vellumcrest server.";
}

Result<RunPlan> plan_uninstall(std::string_view agent_key, bool purge) {
  const auto kind = agent_kind_of(agent_key);
  if (!kind) return std::unexpected(kind.error());
  nlohmann::json request = request_of("uninstall", *kind);
  request["purge"] = purge;
  return RunPlan{*kind, std::move(request),
                 "Remove " + label_of(*kind) + " and its Windows service?" +
                     (purge ? "\nSaved enrollment credentials will also be removed."
                            : "\nProtected enrollment state will be retained for repair.")};
}

Result<RunPlan> plan_activate(std::string_view agent_key) {
  const auto kind = agent_kind_of(agent_key);
  if (!kind) return std::unexpected(kind.error());
  if (!accepts_activate(*kind)) return std::unexpected(Error("this agent activates through its own service"));
  return RunPlan{*kind, request_of("activate", *kind), ""};
}

Result<RunPlan> plan_watch(std::string_view agent_key) {
  const auto kind = agent_kind_of(agent_key);
  if (!kind) return std::unexpected(kind.error());
  if (!accepts_watch(*kind)) return std::unexpected(Error(watchdog_refusal()));
  return RunPlan{*kind, request_of("watch", *kind), ""};
}

}  // namespace vellumcrest

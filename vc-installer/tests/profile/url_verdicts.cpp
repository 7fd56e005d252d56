// Test helper for the differential test: reads one JSON string per line (an agent listener URL)
// and writes one JSON object per line with what our URL parser made of it and the verdict of
// the profile rules for a profile that carries it.

#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "vc-installer/profile.h"
#include "vc-installer/url.h"

int main() {
  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) {
    const std::string input = nlohmann::json::parse(line).get<std::string>();
    nlohmann::json out = nlohmann::json::object();
    const std::optional<vellumcrest::url::UrlRecord> url = vellumcrest::url::parse_url(input);
    out["valid"] = url.has_value();
    if (url) {
      out["scheme"] = url->scheme;
      out["username"] = url->username;
      out["password"] = url->password;
      out["host"] = url->host ? nlohmann::json(*url->host) : nlohmann::json(nullptr);
      out["port"] = url->port ? nlohmann::json(*url->port) : nlohmann::json(nullptr);
      out["query"] = url->has_query;
      out["fragment"] = url->has_fragment;
    }
    vellumcrest::Profile profile;
    profile.agent = vellumcrest::AgentKind::Vector;
    profile.agent_url = input;
    profile.enrollment_token = "vce_0123456789abcdef";
    const auto valid = vellumcrest::validate_profile(profile);
    out["verdict"] = valid ? std::string("ok") : std::string(valid.error().message());
    std::cout << out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
  }
  return 0;
}

// The acceptance table: agent listener URLs with the verdict that the WHATWG URL Standard
// leads to (see differential/make_acceptance_table.js), one JSON object per line.

#include <fstream>
#include <map>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "profile_test_support.h"

namespace vellumcrest {
namespace {

TEST(AgentListenerTable, VerdictsAgreeWithTheStandard) {
  const std::map<std::string, std::string_view> messages = {
      {"ok", "ok"}, {"invalid-url", testing::kInvalidUrl}, {"not-https", testing::kNotHttps}};
  std::ifstream table(VC_AGENT_LISTENER_TABLE, std::ios::binary);
  ASSERT_TRUE(table) << "cannot open " << VC_AGENT_LISTENER_TABLE;
  std::map<std::string, int> counts;
  std::string line;
  while (std::getline(table, line)) {
    const nlohmann::json row = nlohmann::json::parse(line);
    const std::string verdict = row.at("verdict").get<std::string>();
    Profile profile = testing::valid_profile();
    profile.agent_url = row.at("url").get<std::string>();
    const auto valid = validate_profile(profile);
    EXPECT_EQ(valid ? std::string_view("ok") : valid.error().message(), messages.at(verdict))
        << nlohmann::json(profile.agent_url).dump();
    ++counts[verdict];
  }
  // A table that failed to load or lost a kind of case would pass too easily.
  EXPECT_GT(counts["ok"], 500);
  EXPECT_GT(counts["invalid-url"], 500);
  EXPECT_GT(counts["not-https"], 500);
}

}  // namespace
}  // namespace vellumcrest

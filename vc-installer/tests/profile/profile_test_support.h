#pragma once

#include <span>
#include <string>
#include <string_view>

#include "vc-installer/profile.h"

namespace vellumcrest::testing {

inline std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

inline std::string text_of(const std::vector<std::uint8_t>& bytes) {
  return {bytes.begin(), bytes.end()};
}

// A profile that passes every rule; tests change one field at a time.
inline Profile valid_profile() {
  Profile profile;
  profile.format = 1;
  profile.agent = AgentKind::Vector;
  profile.mode = EnrollmentMode::Enroll;
  profile.agent_url = "https://vc.example.com/agents";
  profile.enrollment_token = "vce_0123456789abcdef";
  return profile;
}

inline constexpr std::string_view kValidText =
    R"({"format":1,"agent":"vector","mode":"enroll","agent_url":"https://vc.example.com/agents",)"
    R"("enrollment_token":"vce_0123456789abcdef"})";

// The messages, to compare against InstallerError::message().
inline constexpr std::string_view kTooLarge = "installer profile is too large";
inline constexpr std::string_view kInvalidProfile = "invalid installer profile";
inline constexpr std::string_view kUnsupportedFormat = "unsupported installer profile format";
inline constexpr std::string_view kClassMode = "class mode is supported only for Telegraf";
inline constexpr std::string_view kInvalidUrl = "invalid agent listener URL";
inline constexpr std::string_view kNotHttps =
    "agent listener must be an HTTPS URL without credentials, query or fragment (HTTP is allowed "
    "on loopback)";
inline constexpr std::string_view kInvalidToken = "invalid enrollment token";

}  // namespace vellumcrest::testing

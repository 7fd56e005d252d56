#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "vc-installer/agent_kind.h"
#include "vc-installer/installer_error.h"

namespace vellumcrest {

enum class EnrollmentMode : std::uint8_t {
  Enroll = 0,
  Class = 1,  // a shared class credential, Telegraf only
};

// The text keys of the profile: "enroll" and "class", matched exactly.
std::string_view enrollment_mode_key(EnrollmentMode mode);
std::optional<EnrollmentMode> parse_enrollment_mode(std::string_view key);

// The installer profile the server stamps into a configured installer's tag.
struct Profile {
  std::uint32_t format = 1;
  AgentKind agent = AgentKind::Telegraf;
  EnrollmentMode mode = EnrollmentMode::Enroll;
  std::string agent_url;         // kept exactly as written, never normalised
  std::string enrollment_token;  // a secret: never log or show it

  friend bool operator==(const Profile&, const Profile&) = default;
};

// Largest profile text that decode_profile parses at all.
inline constexpr std::size_t kMaxProfileText = 12288;

// The enrollment token's length limits in bytes; its prefix is token_prefixes::kEnrollment.
inline constexpr std::size_t kMinEnrollmentToken = 12;
inline constexpr std::size_t kMaxEnrollmentToken = 4096;

// Decodes and validates a profile text; every Profile it returns has passed validate_profile.
std::expected<Profile, InstallerError> decode_profile(std::span<const std::uint8_t> text);
std::expected<void, InstallerError> validate_profile(const Profile& profile);
// The canonical text form: compact JSON, members in declared order.
std::expected<std::vector<std::uint8_t>, InstallerError> encode_profile(const Profile& profile);
// The "profile" member of the request document. Does not validate: pass a validated profile.
nlohmann::json profile_to_value(const Profile& profile);

}  // namespace vellumcrest

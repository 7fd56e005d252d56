/*
 * Checks installer profiles and turns them into JSON, either as canonical bytes or as a JSON
 * value. validate_profile is the gate: it tests the enumerations, format, mode, listener URL and
 * token in turn and returns the first failure. encode_profile runs it before writing anything,
 * whereas profile_to_value leaves it to the caller; both take their key texts from the same
 * tables.
 */
#include "vc-installer/profile.h"

#include <algorithm>

#include "vc-installer/token_prefixes.h"
#include "vc-installer/url.h"
#include "profile_errors.h"
#include "url/utf8.h"

namespace vellumcrest {
namespace {

using namespace profile_errors;

// Indexed by the mode's value; is_known takes its upper bound from the size.
constexpr std::array<std::string_view, 2> kModeKeys = {"enroll", "class"};

bool is_loopback_host(std::string_view host) {
  return host == "localhost" || host == "127.0.0.1" || host == "[::1]";
}

// HTTPS, or HTTP to this machine; no credentials, query or fragment.
bool is_acceptable_listener(const url::UrlRecord& url) {
  const bool scheme_ok =
      url.scheme == "https" || (url.scheme == "http" && url.host && is_loopback_host(*url.host));
  return scheme_ok && url.username.empty() && url.password.empty() && url.host &&
         !url.has_query && !url.has_fragment;
}

// Control characters, Unicode white space, the quotation mark, the percent sign and the
// backslash, none of which belongs in a listener URL as written.
bool is_refused_in_listener_text(char32_t c) {
  return c <= 0x20 || (c >= 0x7F && c <= 0xA0) || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == U'"' ||
         c == U'%' || c == U'\\';
}

bool has_refused_listener_character(std::string_view text) {
  const std::optional<std::u32string> code_points = url::decode_utf8(text);
  return !code_points || std::ranges::any_of(*code_points, is_refused_in_listener_text);
}

bool is_token_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// The prefix counts towards the length, so the 12-byte minimum leaves 8 characters after "vce_".
bool is_valid_enrollment_token(std::string_view token) {
  return token.size() >= kMinEnrollmentToken && token.size() <= kMaxEnrollmentToken &&
         token.starts_with(token_prefixes::kEnrollment) &&
         std::ranges::all_of(token, is_token_character);
}

// Must hold before a key or class_mode is looked up, since those lookups index arrays with the
// value unchecked.
bool is_known(const Profile& profile) {
  return static_cast<std::size_t>(profile.agent) < kAllAgentKinds.size() &&
         static_cast<std::size_t>(profile.mode) < kModeKeys.size();
}

void append(std::vector<std::uint8_t>& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
}

// A JSON string with standard escaping; throws on text that is not UTF-8.
void append_json_string(std::vector<std::uint8_t>& out, std::string_view text) {
  append(out, nlohmann::json(text).dump());
}

}  // namespace

std::string_view enrollment_mode_key(EnrollmentMode mode) {
  return kModeKeys[static_cast<std::size_t>(mode)];
}

std::optional<EnrollmentMode> parse_enrollment_mode(std::string_view key) {
  if (key == kModeKeys[0]) return EnrollmentMode::Enroll;
  if (key == kModeKeys[1]) return EnrollmentMode::Class;
  return std::nullopt;
}

std::expected<void, InstallerError> validate_profile(const Profile& profile) {
  // Only a record built in code can hold a value outside the two enumerations; it is as
  // unusable as a text that does not decode.
  if (!is_known(profile)) return std::unexpected(kInvalidProfile);
  if (profile.format != 1) return std::unexpected(kUnsupportedFormat);
  if (profile.mode == EnrollmentMode::Class && !accepts_class_mode(profile.agent)) {
    return std::unexpected(kClassModeNotTelegraf);
  }
  const std::optional<url::UrlRecord> url = url::parse_url(profile.agent_url);
  if (!url) return std::unexpected(kInvalidListenerUrl);
  if (!is_acceptable_listener(*url) || has_refused_listener_character(profile.agent_url)) {
    return std::unexpected(kListenerNotAcceptable);
  }
  if (!is_valid_enrollment_token(profile.enrollment_token)) return std::unexpected(kInvalidToken);
  return {};
}

// The members are written one by one to fix their order: a nlohmann::json object sorts its keys
// and would put agent before format. Validation comes first, so the key lookups stay in range.
std::expected<std::vector<std::uint8_t>, InstallerError> encode_profile(const Profile& profile) {
  if (auto valid = validate_profile(profile); !valid) return std::unexpected(valid.error());
  std::vector<std::uint8_t> out;
  out.reserve(128);
  try {
    append(out, "{\"format\":");
    append(out, std::to_string(profile.format));
    append(out, ",\"agent\":");
    append_json_string(out, agent_kind_key(profile.agent));
    append(out, ",\"mode\":");
    append_json_string(out, enrollment_mode_key(profile.mode));
    append(out, ",\"agent_url\":");
    append_json_string(out, profile.agent_url);
    append(out, ",\"enrollment_token\":");
    append_json_string(out, profile.enrollment_token);
    append(out, "}");
  } catch (const nlohmann::json::exception&) {
    return std::unexpected(kCannotEncode);
  }
  return out;
}

// The value carries the enrollment token in plain text, so it is as secret as the profile. An
// agent or mode out of range would index past the key tables.
nlohmann::json profile_to_value(const Profile& profile) {
  nlohmann::json value = nlohmann::json::object();
  value["format"] = profile.format;
  value["agent"] = agent_kind_key(profile.agent);
  value["mode"] = enrollment_mode_key(profile.mode);
  value["agent_url"] = profile.agent_url;
  value["enrollment_token"] = profile.enrollment_token;
  return value;
}

}  // namespace vellumcrest

// decode_profile on any bytes, with the properties every result must have: a decoded profile
// is valid, encodes, and decodes again to the same record; a refusal carries one of the
// profile messages. The same bytes also go through validate_profile as an agent listener URL,
// which runs the URL parser on text that is not JSON-escaped.

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "vc-installer/profile.h"

namespace {

// A broken property is a finding: end the run so that libFuzzer keeps the input.
void require(bool condition) {
  if (!condition) std::abort();
}

constexpr std::array<std::string_view, 7> kProfileMessages = {
    "installer profile is too large",
    "invalid installer profile",
    "unsupported installer profile format",
    "class mode is supported only for Telegraf",
    "invalid agent listener URL",
    "agent listener must be an HTTPS URL without credentials, query or fragment (HTTP is allowed "
    "on loopback)",
    "invalid enrollment token",
};

bool is_profile_refusal(const vellumcrest::InstallerError& error) {
  if (error.variant() != vellumcrest::InstallerError::Variant::Profile) return false;
  for (std::string_view message : kProfileMessages) {
    if (error.message() == message) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vellumcrest;
  const auto decoded = decode_profile({data, size});
  if (decoded) {
    require(size <= kMaxProfileText);
    require(validate_profile(*decoded).has_value());
    const auto encoded = encode_profile(*decoded);
    require(encoded.has_value());
    if (encoded->size() <= kMaxProfileText) {
      const auto again = decode_profile(*encoded);
      require(again.has_value() && *again == *decoded);
    }
    require(profile_to_value(*decoded).size() == 5);
  } else {
    require(is_profile_refusal(decoded.error()));
    require((decoded.error().message() == kProfileMessages[0]) == (size > kMaxProfileText));
  }

  Profile as_url;
  as_url.agent_url.assign(reinterpret_cast<const char*>(data), size);
  as_url.enrollment_token = "vce_0123456789abcdef";
  const auto valid = validate_profile(as_url);
  require(valid.has_value() || is_profile_refusal(valid.error()));
  return 0;
}

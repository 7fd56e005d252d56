#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vellumcrest {

// The one error of the installer library: which side is unacceptable, and one fixed message.
// Messages are static texts so that no input can ever be echoed through them.
class InstallerError {
 public:
  enum class Variant : std::uint8_t { Profile, Template };

  static constexpr InstallerError profile(const char* message) { return {Variant::Profile, message}; }
  static constexpr InstallerError template_image(const char* message) {
    return {Variant::Template, message};
  }

  constexpr Variant variant() const { return variant_; }
  constexpr std::string_view message() const { return message_; }

  // What the user sees: a Template message is prefixed with "installer template: ".
  std::string text() const;
  // For logs and test failures: Profile("...") or Template("...").
  std::string debug_text() const;

  friend constexpr bool operator==(const InstallerError& a, const InstallerError& b) {
    return a.variant_ == b.variant_ && a.message() == b.message();
  }

 private:
  constexpr InstallerError(Variant variant, const char* message)
      : variant_(variant), message_(message) {}

  Variant variant_;
  const char* message_;
};

}  // namespace vellumcrest

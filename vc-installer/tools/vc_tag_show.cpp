#include "vc_tag_show.h"

#include "tag/pe_layout.h"
#include "vc-installer/tag.h"

namespace vellumcrest {
namespace {

constexpr std::size_t kShownPrefix = 4;
constexpr std::string_view kMask = "********";
constexpr InstallerError kNotConfigured = InstallerError::template_image(
    "installer is not configured; download it from the enrollment dialog");

std::string_view mode_key(EnrollmentMode mode) {
  return mode == EnrollmentMode::Class ? "class" : "enroll";
}

}  // namespace

std::string mask_token(std::string_view token) {
  std::string masked(token.substr(0, token.size() > kShownPrefix ? kShownPrefix : 0));
  masked += kMask;
  return masked;
}

std::expected<std::string, InstallerError> describe_installer(ImageBytes image) {
  const auto pe = read_pe_layout(image);
  if (!pe) return std::unexpected(pe.error());
  const auto tag = find_tag(image);
  if (!tag) return std::unexpected(tag.error());
  auto profile = read_profile(image);
  const bool empty = !profile && profile.error() == kNotConfigured;
  if (!profile && !empty) return std::unexpected(profile.error());

  std::string text;
  text += "tag: ";
  text += pe->certificate_table ? "signed (certificate extension)" : "unsigned (tag block)";
  text += " at offset " + std::to_string(tag->start) + "\n";
  // A template (or a removal copy) is a well-formed installer with an empty tag area.
  if (empty) return text + "profile: not configured\n";
  text += "format: " + std::to_string(profile->format) + "\n";
  text += "agent: ";
  text += agent_kind_key(profile->agent);
  text += "\nmode: ";
  text += mode_key(profile->mode);
  text += "\nagent_url: " + profile->agent_url + "\n";
  text += "enrollment_token: " + mask_token(profile->enrollment_token) + "\n";
  return text;
}

}  // namespace vellumcrest

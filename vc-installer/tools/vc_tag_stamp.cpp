#include "vc_tag_stamp.h"

#include <algorithm>

#include "vc-installer/tag_layout.h"

namespace vellumcrest {

namespace layout = tag_layout;

std::expected<TagAreaPatch, InstallerError> stamp_profile(ImageBytes image, const Profile& profile) {
  auto patch = cleared_tag_area(image);
  if (!patch) return std::unexpected(patch.error());
  auto text = encode_profile(profile);
  if (!text) return std::unexpected(text.error());
  // A text the installer would refuse as too large must not reach the tag at all.
  if (text->size() > kMaxProfileText) {
    return std::unexpected(InstallerError::profile("installer profile is too large"));
  }

  auto length = static_cast<std::uint32_t>(text->size());
  for (std::size_t i = 0; i < 4; ++i, length >>= 8) {
    patch->bytes[layout::kProfileLengthOffset + i] = static_cast<std::uint8_t>(length);
  }
  std::copy(text->begin(), text->end(),
            patch->bytes.begin() + static_cast<std::ptrdiff_t>(layout::kProfileOffset));
  return patch;
}

}  // namespace vellumcrest

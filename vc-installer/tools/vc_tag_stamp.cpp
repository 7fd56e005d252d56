#include "vc_tag_stamp.h"

#include <algorithm>

#include "vc-installer/tag.h"
#include "vc-installer/tag_layout.h"

namespace vellumcrest {

namespace layout = tag_layout;

std::expected<std::vector<std::uint8_t>, InstallerError> stamp_profile(ImageBytes image,
                                                                       const Profile& profile) {
  auto tag = find_tag(image);
  if (!tag) return std::unexpected(tag.error());
  auto text = encode_profile(profile);
  if (!text) return std::unexpected(text.error());
  // A text the installer would refuse as too large must not reach the tag at all.
  if (text->size() > kMaxProfileText) {
    return std::unexpected(InstallerError::profile("installer profile is too large"));
  }

  std::vector<std::uint8_t> stamped(image.begin(), image.end());
  const auto at = [&](std::size_t offset) {
    return stamped.begin() + static_cast<std::ptrdiff_t>(tag->start + offset);
  };
  std::fill(at(layout::kProfileLengthOffset), at(tag->size()), std::uint8_t{0});
  auto length = static_cast<std::uint32_t>(text->size());
  for (std::size_t i = 0; i < 4; ++i, length >>= 8) {
    *at(layout::kProfileLengthOffset + i) = static_cast<std::uint8_t>(length);
  }
  std::copy(text->begin(), text->end(), at(layout::kProfileOffset));
  return stamped;
}

}  // namespace vellumcrest

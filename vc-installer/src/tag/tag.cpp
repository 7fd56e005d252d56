/*
 * Locates the tag area inside a PE installer image, reads the profile stored there and blanks it.
 * Finding the tag is the first step of both reading and clearing, and the presence of a
 * certificate table decides which of the two placements is searched. Clearing is split in two, so
 * that the replacement bytes can be computed without copying the image and then applied to a copy
 * or in place.
 */
#include "vc-installer/tag.h"

#include <algorithm>

#include "tag/certificate_table.h"
#include "tag/pe_layout.h"
#include "tag/signed_tag.h"
#include "tag/unsigned_tag.h"
#include "vc-installer/tag_layout.h"

namespace vellumcrest {

namespace layout = tag_layout;

std::expected<ByteRange, InstallerError> find_tag(ImageBytes image) {
  auto pe = read_pe_layout(image);
  if (!pe) return std::unexpected(pe.error());
  // With a certificate table present the unsigned placement is not tried, even when no tag turns
  // up among the certificates.
  if (!pe->certificate_table) return find_unsigned_tag(image, *pe);
  auto blobs = certificate_blobs(image, *pe->certificate_table);
  if (!blobs) return std::unexpected(blobs.error());
  return find_signed_tag(image, *blobs);
}

std::expected<Profile, InstallerError> read_profile(ImageBytes image) {
  auto tag = find_tag(image);
  if (!tag) return std::unexpected(tag.error());
  auto length = read_u32_le(image, tag->start + layout::kProfileLengthOffset);
  if (!length) return std::unexpected(length.error());
  if (*length == 0) {
    return std::unexpected(InstallerError::template_image(
        "installer is not configured; download it from the enrollment dialog"));
  }
  // The length comes from the file, so it is held to the room behind kProfileOffset before
  // subspan, which does not check its bounds.
  if (*length > tag->size() - layout::kProfileOffset) {
    return std::unexpected(InstallerError::template_image("invalid installer profile length"));
  }
  return decode_profile(image.subspan(tag->start + layout::kProfileOffset, *length));
}

std::expected<std::vector<std::uint8_t>, InstallerError> clear_profile(ImageBytes image) {
  auto patch = cleared_tag_area(image);
  if (!patch) return std::unexpected(patch.error());
  return patched_copy(image, *patch);
}

std::expected<TagAreaPatch, InstallerError> cleared_tag_area(ImageBytes image) {
  auto tag = find_tag(image);
  if (!tag) return std::unexpected(tag.error());
  const auto area = image.subspan(tag->start, tag->size());
  // The zero length makes read_profile report the cleared image as not configured.
  TagAreaPatch patch{*tag, std::vector<std::uint8_t>(tag->size(), 0)};
  // Magic and reserved byte stay; the profile length and every profile byte become zero.
  std::copy(area.begin(), area.begin() + layout::kProfileLengthOffset, patch.bytes.begin());
  return patch;
}

std::vector<std::uint8_t> patched_copy(ImageBytes image, const TagAreaPatch& patch) {
  std::vector<std::uint8_t> copy(image.begin(), image.end());
  apply_patch(copy, patch);
  return copy;
}

// Overwrites in place without a bounds check: the image must reach at least patch.tag.start plus
// the number of patch bytes. Its size does not change.
void apply_patch(std::span<std::uint8_t> image, const TagAreaPatch& patch) {
  std::copy(patch.bytes.begin(), patch.bytes.end(),
            image.begin() + static_cast<std::ptrdiff_t>(patch.tag.start));
}

}  // namespace vellumcrest

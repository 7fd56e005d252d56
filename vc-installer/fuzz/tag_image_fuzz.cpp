// find_tag, read_profile, cleared_tag_area and clear_profile on whole images, with the
// properties every result must have whatever the bytes.

#include <cstdint>

#include "require.h"
#include "vc-installer/tag.h"
#include "vc-installer/tag_layout.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vellumcrest;
  const ImageBytes image(data, size);

  const auto tag = find_tag(image);
  if (tag) require(tag->size() == tag_layout::kTagAreaSize && tag->end <= size);

  const auto profile = read_profile(image);
  if (profile) require(tag.has_value() && validate_profile(*profile).has_value());

  const auto patch = cleared_tag_area(image);
  require(patch.has_value() == tag.has_value());
  if (patch) require(patch->tag == *tag && patch->bytes.size() == tag_layout::kTagAreaSize);

  const auto cleared = clear_profile(image);
  require(cleared.has_value() == tag.has_value());
  if (cleared) {
    require(cleared->size() == size);
    const auto again = read_profile(*cleared);
    require(!again && again.error().message() ==
                          "installer is not configured; download it from the enrollment dialog");
  } else {
    require(cleared.error() == tag.error());
  }
  return 0;
}

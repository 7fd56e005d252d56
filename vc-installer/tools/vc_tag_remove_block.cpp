#include "vc_tag_remove_block.h"

#include "tag/pe_layout.h"
#include "vc-installer/tag_layout.h"
#include "tag/unsigned_tag.h"

namespace vellumcrest {

std::expected<std::vector<std::uint8_t>, std::string> remove_unsigned_block(ImageBytes image) {
  const auto pe = read_pe_layout(image);
  if (!pe) return std::unexpected(pe.error().text());
  if (pe->certificate_table) {
    return std::unexpected(
        std::string("the template is already signed; start from the unsigned template as built"));
  }
  const auto tag = find_unsigned_tag(image, *pe);
  if (!tag) return std::unexpected(tag.error().text());
  const auto kept = static_cast<std::ptrdiff_t>(image.size() - tag_layout::kUnsignedBlockSize);
  return std::vector<std::uint8_t>(image.begin(), image.begin() + kept);
}

}  // namespace vellumcrest

#include "tag_places.h"

#include <algorithm>

#include "tag/pe_layout.h"
#include "vc-installer/tag_layout.h"

namespace vellumcrest {
namespace {

// The DOS header, and in any ordinary image the PE headers too.
constexpr std::size_t kHeadBytes = 4096;
// From the PE signature past the certificate directory entry, with room to spare.
constexpr std::size_t kPeHeaderBytes = 4096;
constexpr std::size_t kPeOffsetField = 0x3C;

}  // namespace

std::expected<void, FileError> load_tag_places(std::span<const std::uint8_t> image, const ReadRange& read) {
  const std::size_t size = image.size();
  const auto load = [&](std::size_t start, std::size_t length) {
    const std::size_t begin = std::min(start, size);
    return read({begin, begin + std::min(length, size - begin)});
  };
  if (auto head = load(0, kHeadBytes); !head) return head;
  // A PE header offset past the end is left for read_pe_layout to report.
  if (const auto pe_offset = read_u32_le(image, kPeOffsetField)) {
    if (auto headers = load(*pe_offset, kPeHeaderBytes); !headers) return headers;
  }
  // The library reports a damaged header from the bytes loaded so far, as it would from the file.
  const auto pe = read_pe_layout(image);
  if (!pe) return {};
  if (pe->certificate_table) return read(*pe->certificate_table);
  if (size < tag_layout::kUnsignedBlockSize) return {};
  return load(size - tag_layout::kUnsignedBlockSize, tag_layout::kUnsignedBlockSize);
}

}  // namespace vellumcrest

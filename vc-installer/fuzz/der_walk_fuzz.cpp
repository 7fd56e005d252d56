// The DER reader and the signed-tag walk on one certificate table entry's data.

#include <cstdint>

#include "require.h"
#include "tag/der.h"
#include "tag/signed_tag.h"
#include "vc-installer/tag_layout.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vellumcrest;
  const ImageBytes bytes(data, size);
  const ByteRange whole{0, size};

  const auto elements = read_elements(bytes, whole);
  if (elements) {
    require(elements->size() <= kMaxDerElements);
    std::size_t position = 0;
    for (const DerElement& element : *elements) {
      require(element.start == position && element.start < element.value_start &&
              element.value_start <= element.end && element.end <= size);
      position = element.end;
    }
    require(position == size);
  }

  const auto tag = find_signed_tag(bytes, std::span(&whole, 1));
  if (tag) {
    require(tag->size() == tag_layout::kTagAreaSize && tag->end <= size);
    require(read_signed_data(bytes, whole).has_value());
  }
  return 0;
}

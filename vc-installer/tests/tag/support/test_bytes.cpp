/*
 * Supplies the byte operations the image builders share, and the tag area itself. The area is made
 * at its full fixed size filled with zeros, then magic, length and text are written over it, so
 * unused bytes stay zero.
 */
#include "support/test_bytes.h"

#include <algorithm>

#include "vc-installer/tag_layout.h"

namespace vellumcrest::test {

namespace layout = tag_layout;

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes concat(std::initializer_list<std::span<const std::uint8_t>> parts) {
  Bytes result;
  for (auto part : parts) append(result, part);
  return result;
}

void append(Bytes& target, std::span<const std::uint8_t> tail) {
  // The tail must not be a view into target, since inserting can move the buffer.
  target.insert(target.end(), tail.begin(), tail.end());
}

void put_u16_le(Bytes& target, std::size_t offset, std::uint16_t value) {
  // Low byte first: 0x020B is stored as 0B 02. Access through at() throws for an offset outside
  // the buffer.
  target.at(offset) = static_cast<std::uint8_t>(value);
  target.at(offset + 1) = static_cast<std::uint8_t>(value >> 8);
}

void put_u32_le(Bytes& target, std::size_t offset, std::uint32_t value) {
  put_u16_le(target, offset, static_cast<std::uint16_t>(value));
  put_u16_le(target, offset + 2, static_cast<std::uint16_t>(value >> 16));
}

// The length is written as given, even if it disagrees with the text, so tests can make invalid
// areas. The text must fit behind the profile offset; the copy does not check it.
Bytes tag_area_with_length(std::uint32_t length, std::string_view profile_text) {
  Bytes area(layout::kTagAreaSize, 0);
  std::copy(layout::kTagMagic.begin(), layout::kTagMagic.end(), area.begin());
  put_u32_le(area, layout::kProfileLengthOffset, length);
  std::copy(profile_text.begin(), profile_text.end(),
            area.begin() + static_cast<std::ptrdiff_t>(layout::kProfileOffset));
  return area;
}

Bytes tag_area(std::string_view profile_text) {
  return tag_area_with_length(static_cast<std::uint32_t>(profile_text.size()), profile_text);
}

Bytes unsigned_tag_block(std::string_view profile_text) {
  Bytes block = tag_area(profile_text);
  append(block, bytes_of(layout::kUnsignedTrailer));
  block.push_back(0);
  return block;
}

}  // namespace vellumcrest::test

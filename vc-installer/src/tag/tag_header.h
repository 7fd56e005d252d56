#pragma once

// The first bytes that every tag area starts with, in either placement.

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "tag/bounded_read.h"
#include "vc-installer/tag_layout.h"

namespace vellumcrest {

inline bool bytes_equal(ImageBytes bytes, std::string_view text) {
  return std::equal(
      text.begin(), text.end(), bytes.begin(), bytes.end(),
      [](char expected, std::uint8_t byte) { return static_cast<std::uint8_t>(expected) == byte; });
}

// The tag magic followed by the zero reserved byte.
inline bool has_tag_header(ImageBytes area) {
  return area.size() > tag_layout::kReservedOffset &&
         bytes_equal(area.first(tag_layout::kTagMagic.size()), tag_layout::kTagMagic) &&
         area[tag_layout::kReservedOffset] == 0x00;
}

}  // namespace vellumcrest

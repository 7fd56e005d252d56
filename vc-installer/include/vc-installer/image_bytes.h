#pragma once

// The bytes of an executable image and ranges of positions in it, the vocabulary of the tag
// library's interface.

#include <cstddef>
#include <cstdint>
#include <span>

namespace vellumcrest {

using ImageBytes = std::span<const std::uint8_t>;

// A half-open range of positions [start, end) in an image.
struct ByteRange {
  std::size_t start = 0;
  std::size_t end = 0;

  constexpr std::size_t size() const { return end - start; }
  friend constexpr bool operator==(const ByteRange&, const ByteRange&) = default;
};

}  // namespace vellumcrest

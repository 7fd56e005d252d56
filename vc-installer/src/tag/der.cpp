/*
 * Decodes one tag-length-value header at a time and checks that the value fits its limit; lists
 * are built by starting each read where the previous element ended. Nested values are not
 * descended into, so callers pass an element's value range back in to go deeper.
 */
#include "tag/der.h"

#include <algorithm>

namespace vellumcrest {
namespace {

constexpr std::uint8_t kLongForm = 0x80;
constexpr std::size_t kMaxLengthOctets = 4;

std::unexpected<InstallerError> fail(const char* message) {
  return std::unexpected(InstallerError::template_image(message));
}

}  // namespace

std::expected<DerElement, InstallerError> read_element(ImageBytes image, std::size_t position,
                                                       std::size_t limit) {
  limit = std::min(limit, image.size());
  if (position >= limit) return fail("truncated DER");
  DerElement element{.tag = image[position], .start = position};
  std::size_t cursor = position + 1;
  if (cursor >= limit) return fail("truncated DER length");

  const std::uint8_t first = image[cursor++];
  std::size_t length = first;
  if (first >= kLongForm) {
    const std::size_t octets = first & 0x7F;
    // Zero octets would be the indefinite form, and a leading zero octet a length longer than
    // needed. The test against limit must come before the read of image[cursor].
    if (octets == 0 || octets > kMaxLengthOctets || octets > limit - cursor ||
        image[cursor] == 0x00) {
      return fail("invalid DER length");
    }
    length = 0;
    // The octets are big-endian: 82 01 0A has two length octets and gives 0x010A, or 266.
    for (std::size_t i = 0; i < octets; ++i) length = (length << 8) | image[cursor + i];
    cursor += octets;
    if (length < kLongForm) return fail("non-minimal DER length");
  }

  if (length > limit - cursor) return fail("DER value out of bounds");
  element.value_start = cursor;
  element.end = cursor + length;
  return element;
}

std::expected<std::vector<DerElement>, InstallerError> read_elements(ImageBytes image,
                                                                     ByteRange range) {
  std::vector<DerElement> elements;
  std::size_t position = range.start;
  while (position < range.end) {
    // Tested before reading, so 256 elements pass and a 257th fails. Each element takes at least
    // two bytes, so the loop always advances.
    if (elements.size() == kMaxDerElements) return fail("too many DER fields");
    auto element = read_element(image, position, range.end);
    if (!element) return std::unexpected(element.error());
    elements.push_back(*element);
    position = element->end;
  }
  return elements;
}

}  // namespace vellumcrest

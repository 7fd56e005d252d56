#pragma once

// A small DER reader over an image in memory. Elements are positions into the image; nothing is
// copied. Only single-octet identifiers and definite lengths of at most four octets exist here.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <vector>

#include "tag/bounded_read.h"
#include "vc-installer/installer_error.h"

namespace vellumcrest {

namespace der_tag {
inline constexpr std::uint8_t kInteger = 0x02;
inline constexpr std::uint8_t kOctetString = 0x04;
inline constexpr std::uint8_t kObjectIdentifier = 0x06;
inline constexpr std::uint8_t kSequence = 0x30;
inline constexpr std::uint8_t kSet = 0x31;
inline constexpr std::uint8_t kContext0 = 0xA0;
inline constexpr std::uint8_t kContext3 = 0xA3;
}  // namespace der_tag

// Most elements one range may hold; a hostile image cannot make a list grow past this.
inline constexpr std::size_t kMaxDerElements = 256;

struct DerElement {
  std::uint8_t tag = 0;         // the whole identifier octet
  std::size_t start = 0;        // the identifier octet
  std::size_t value_start = 0;  // first value byte, after the length octets
  std::size_t end = 0;          // just after the last value byte

  constexpr ByteRange value() const { return {value_start, end}; }
  friend constexpr bool operator==(const DerElement&, const DerElement&) = default;
};

// One element at `position`, which must fit before `limit` (clamped to the image). The element's
// end is where the next one starts.
std::expected<DerElement, InstallerError> read_element(ImageBytes image, std::size_t position,
                                                       std::size_t limit);

// The elements that lie back to back and exactly fill `range`; an empty range gives an empty list.
std::expected<std::vector<DerElement>, InstallerError> read_elements(ImageBytes image,
                                                                     ByteRange range);

}  // namespace vellumcrest

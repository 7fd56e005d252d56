#pragma once

// Taking the unsigned tag block off a template before it is signed: a signed template carries
// its tag area in the signature instead, and a block left in front of the signature would be
// dead weight that no reader looks at.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "vc-installer/image_bytes.h"

namespace vellumcrest {

// The image without its last 16409 bytes, once they are checked to be the unsigned tag block.
// Refuses an image that is already signed, and one that does not end with the block.
std::expected<std::vector<std::uint8_t>, std::string> remove_unsigned_block(ImageBytes image);

}  // namespace vellumcrest

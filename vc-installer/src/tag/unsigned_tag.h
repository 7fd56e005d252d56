#pragma once

// The tag area of an unsigned template: the unsigned tag block that makes up the file's last
// bytes (the tag area, then the trailer text and one zero byte).

#include <expected>

#include "tag/bounded_read.h"
#include "vc-installer/installer_error.h"
#include "tag/pe_layout.h"

namespace vellumcrest {

// Looks at the image's last bytes only; the block may not overlap the headers up to the end of
// the certificate directory entry.
std::expected<ByteRange, InstallerError> find_unsigned_tag(ImageBytes image,
                                                           const PeLayout& layout);

}  // namespace vellumcrest

#pragma once

// The certificate table of a signed image: WIN_CERTIFICATE entries laid end to end, each on an
// 8-byte boundary with zero padding between them.

#include <expected>
#include <vector>

#include "tag/bounded_read.h"
#include "vc-installer/installer_error.h"

namespace vellumcrest {

// The certificate data of every PKCS#7 signed-data entry (revision 0x0200, type 0x0002), in
// table order. Entries of other revisions or types are skipped; a table without a PKCS#7 entry
// is "missing Authenticode signature".
std::expected<std::vector<ByteRange>, InstallerError> certificate_blobs(ImageBytes image,
                                                                        ByteRange table);

}  // namespace vellumcrest

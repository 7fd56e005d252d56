#pragma once

// The tag area of a signed template: the value of the installer tag extension in one
// certificate of the Authenticode signature's certificate set. The walk checks structure only;
// it verifies no digest, signature or certificate.

#include <expected>
#include <span>

#include "tag/bounded_read.h"
#include "tag/der.h"
#include "vc-installer/installer_error.h"

namespace vellumcrest {

// 1.2.840.113549.1.7.2 and 1.3.6.1.4.1.11129.2.1.999, as their DER value bytes.
inline constexpr std::uint8_t kSignedDataOid[] = {0x2A, 0x86, 0x48, 0x86, 0xF7,
                                                  0x0D, 0x01, 0x07, 0x02};
inline constexpr std::uint8_t kInstallerTagOid[] = {0x2B, 0x06, 0x01, 0x04, 0x01, 0xD6,
                                                    0x79, 0x02, 0x01, 0x87, 0x67};

struct SignedDataElements {
  DerElement content_info;
  DerElement explicit_content;  // ContentInfo's [0]
  DerElement signed_data;
  DerElement certificates;  // SignedData's [0] certificate set
};

// Checks the PKCS#7 envelope of one certificate table entry's data, which may be followed by
// zero padding only, down to the certificate set.
std::expected<SignedDataElements, InstallerError> read_signed_data(ImageBytes image,
                                                                   ByteRange content);

// The one tag area among all certificates of all entries, in table order. A second tag
// certificate is an error, and so is any malformed certificate the walk reaches.
std::expected<ByteRange, InstallerError> find_signed_tag(ImageBytes image,
                                                         std::span<const ByteRange> blobs);

}  // namespace vellumcrest

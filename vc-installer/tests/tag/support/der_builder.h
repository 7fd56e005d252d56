#pragma once

// DER encodings of the PKCS#7 and X.509 shapes the signed-tag walk reads, reduced to the
// elements the walk looks at (no real keys or signatures).

#include <cstdint>
#include <vector>

#include "support/test_bytes.h"

namespace vellumcrest::test {

// One element with the minimal length encoding.
Bytes der(std::uint8_t tag, std::span<const std::uint8_t> value);
Bytes der_sequence(std::initializer_list<std::span<const std::uint8_t>> elements);

// An extension: the installer tag identifier and the tag area as its OCTET STRING value.
Bytes tag_extension(std::span<const std::uint8_t> area, bool critical = false);
Bytes plain_extension();  // basicConstraints, as most certificates carry

// A certificate whose TBSCertificate ends with one extensions block [3] holding these.
Bytes certificate(const std::vector<Bytes>& extensions);
// A certificate whose TBSCertificate has these elements after the version.
Bytes certificate_with_tbs(std::span<const std::uint8_t> tbs_tail);

// A PKCS#7 ContentInfo with signed data whose certificate set holds these certificates.
Bytes pkcs7(const std::vector<Bytes>& certificates);

}  // namespace vellumcrest::test

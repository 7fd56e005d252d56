#pragma once

// The header walk of a Windows executable image: just far enough to find the certificate
// directory entry and, if the image is signed, its certificate table.

#include <cstddef>
#include <expected>
#include <optional>

#include "tag/bounded_read.h"
#include "vc-installer/installer_error.h"

namespace vellumcrest {

struct PeLayout {
  // The certificate table, which always runs to the end of the image; absent when unsigned.
  std::optional<ByteRange> certificate_table;
  // File offset of the certificate directory entry (data directory entry 4) itself.
  std::size_t certificate_entry_offset = 0;

  friend bool operator==(const PeLayout&, const PeLayout&) = default;
};

// Checks that the image is a PE32 or PE32+ executable (not a DLL) of at most 64 MiB whose
// optional header holds a certificate directory entry, and that a certificate table, if the
// entry names one, is 8-byte aligned, lies after the headers and ends the file.
std::expected<PeLayout, InstallerError> read_pe_layout(ImageBytes image);

}  // namespace vellumcrest

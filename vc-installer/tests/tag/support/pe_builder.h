#pragma once

// Small synthetic PE32 and PE32+ images: real headers, one section, nothing to run.

#include <cstdint>
#include <optional>
#include <vector>

#include "support/test_bytes.h"

namespace vellumcrest::test {

struct PeOptions {
  bool pe32_plus = true;
  std::uint16_t characteristics = 0x0022;             // executable image, large address aware
  std::optional<std::uint16_t> optional_header_size;  // default: the full standard size
  std::uint32_t directory_count = 16;
  std::uint32_t pe_offset = 0x80;
};

// Headers and one 512-byte section; the image is 1024 bytes long.
Bytes build_pe(const PeOptions& options = {});
// Position of data directory entry 4 of an image built with these options.
std::size_t certificate_entry_offset(const PeOptions& options = {});
void set_certificate_entry(Bytes& image, const PeOptions& options, std::uint32_t offset,
                           std::uint32_t size);

// One WIN_CERTIFICATE entry, zero-padded to a multiple of 8 unless told otherwise.
Bytes win_certificate(std::span<const std::uint8_t> data, std::uint16_t revision = 0x0200,
                      std::uint16_t type = 0x0002, bool pad = true);
// Appends the entries as the certificate table and points the directory entry at it.
void append_certificate_table(Bytes& image, const PeOptions& options,
                              std::span<const std::uint8_t> table);

// A template of each placement, with the given profile text in its tag area.
Bytes unsigned_image(std::string_view profile_text = {}, const PeOptions& options = {});
Bytes signed_image(std::span<const std::uint8_t> pkcs7, const PeOptions& options = {});

}  // namespace vellumcrest::test

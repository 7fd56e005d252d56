#pragma once

// File reads and replacing writes for vc-tag. Errors are complete messages.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "vc-image-file/image_view.h"

namespace vellumcrest {

// Reads at most `max_bytes`. Callers pass one more than they accept, so that a larger file is
// refused with the reader's own message and is never loaded whole.
std::expected<std::vector<std::uint8_t>, std::string> read_file_prefix(
    const std::filesystem::path& path, std::size_t max_bytes);

// The installer at `path`, of which only the pages the tag library looks at are read.
std::expected<ImageView, std::string> open_image(const std::filesystem::path& path);

// Writes a copy of `source` with `patch` applied to a sibling temporary file and renames it over
// `path`, so that a failed write never leaves a half-written installer behind. The new file
// gets the permissions of `like`. The source is closed before the rename, which may replace it.
std::expected<void, std::string> replace_with_patched_copy(ImageView source, const TagAreaPatch& patch,
                                                           const std::filesystem::path& path,
                                                           const std::filesystem::path& like);

// Writes `bytes` to a sibling temporary file and renames it over `path`, with the same safety
// and permissions as above.
std::expected<void, std::string> replace_file(const std::filesystem::path& path,
                                              std::span<const std::uint8_t> bytes,
                                              const std::filesystem::path& like);

// A path for messages, as UTF-8.
std::string display_path(const std::filesystem::path& path);

}  // namespace vellumcrest

#pragma once

// Whole-file reads and replacing writes for vc-tag. Errors are complete messages.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace vellumcrest {

// Reads at most `max_bytes`. Callers pass one more than they accept, so that the library's own
// size rule refuses a larger file with its usual message, and a huge file is never loaded whole.
std::expected<std::vector<std::uint8_t>, std::string> read_file_prefix(
    const std::filesystem::path& path, std::size_t max_bytes);

// Writes a sibling temporary file and renames it over `path`, so that a failed write never
// leaves a half-written installer behind. The new file gets the permissions of `like`.
std::expected<void, std::string> replace_file(const std::filesystem::path& path,
                                              std::span<const std::uint8_t> bytes,
                                              const std::filesystem::path& like);

// A path for messages, as UTF-8.
std::string display_path(const std::filesystem::path& path);

}  // namespace vellumcrest

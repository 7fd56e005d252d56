#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vellumcrest {

// Windows hands us UTF-16 that may hold unpaired surrogates (file names can). WTF-8 is UTF-8
// extended to encode such surrogates, so any UTF-16 text survives a trip through 8-bit text
// and back unchanged, while well-formed text converts to plain UTF-8.
std::string wtf8_from_utf16(std::u16string_view text);
std::u16string utf16_from_wtf8(std::string_view text);

// Strict UTF-8: no surrogates, no overlong forms, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);

// The text with every byte that does not start or belong to a well-formed UTF-8 sequence
// replaced by U+FFFD, so that output in another encoding still reads as what it mostly is.
std::string utf8_with_replacements(std::string_view text);

// Command-line arguments and paths in the operating system's own form.
using OsString = std::filesystem::path::string_type;

// On Windows these are the WTF-8 conversions; elsewhere the bytes pass through unchanged.
std::string os_to_wtf8(const OsString& text);
OsString os_from_wtf8(std::string_view text);

}  // namespace vellumcrest

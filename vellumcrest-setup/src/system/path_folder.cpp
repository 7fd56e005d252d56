#include "system/path_folder.h"

namespace vellumcrest {
namespace {

bool is_drive_path(std::string_view path) {
  const auto is_letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  return path.size() >= 3 && is_letter(path[0]) && path[1] == ':' && path[2] == '\\';
}

}  // namespace

std::string folder_of(std::string_view path) {
  const std::size_t separator = path.find_last_of("\\/");
  if (separator == std::string_view::npos) return std::string();
  // A drive's root keeps its backslash: "C:" alone names the drive's current folder, and
  // "\\?\C:" the volume itself rather than its root folder.
  constexpr std::string_view kPrefix = "\\\\?\\";
  const std::size_t drive = path.starts_with(kPrefix) ? kPrefix.size() : 0;
  const bool drive_root = separator == drive + 2 && is_drive_path(path.substr(drive));
  return std::string(path.substr(0, drive_root || separator == 0 ? separator + 1 : separator));
}

}  // namespace vellumcrest

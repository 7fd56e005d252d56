#include "system/own_executable.h"

namespace vellumcrest {
namespace {

// Below MAX_PATH with its terminating zero: the longest path that needs no prefix everywhere.
constexpr std::size_t kLongestUsualPath = 259;

bool is_drive_path(std::string_view path) {
  const auto is_letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  return path.size() >= 3 && is_letter(path[0]) && path[1] == ':' && path[2] == '\\';
}

}  // namespace

std::string usual_path_form(std::string_view final_path) {
  constexpr std::string_view kPrefix = "\\\\?\\";
  constexpr std::string_view kUncPrefix = "\\\\?\\UNC\\";
  std::string usual;
  if (final_path.starts_with(kUncPrefix)) {
    usual = "\\\\" + std::string(final_path.substr(kUncPrefix.size()));
  } else if (final_path.starts_with(kPrefix) && is_drive_path(final_path.substr(kPrefix.size()))) {
    usual = std::string(final_path.substr(kPrefix.size()));
  } else {
    return std::string(final_path);
  }
  if (usual.size() > kLongestUsualPath) return std::string(final_path);
  return usual;
}

std::string folder_of(std::string_view path) {
  const std::size_t separator = path.find_last_of("\\/");
  if (separator == std::string_view::npos) return std::string();
  // A drive's root keeps its backslash: "C:" alone names the drive's current folder.
  const bool drive_root = separator == 2 && is_drive_path(path);
  return std::string(path.substr(0, drive_root || separator == 0 ? separator + 1 : separator));
}

}  // namespace vellumcrest

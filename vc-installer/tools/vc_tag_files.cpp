#include "vc_tag_files.h"

#include <algorithm>
#include <fstream>
#include <system_error>

namespace vellumcrest {
namespace {

std::string failure(std::string_view what, const std::filesystem::path& path,
                    const std::error_code& error) {
  std::string message(what);
  message += " ";
  message += display_path(path);
  if (error) message += ": " + error.message();
  return message;
}

}  // namespace

std::string display_path(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return {text.begin(), text.end()};
}

std::expected<std::vector<std::uint8_t>, std::string> read_file_prefix(
    const std::filesystem::path& path, std::size_t max_bytes) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (error) return std::unexpected(failure("cannot read", path, error));
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes(
      static_cast<std::size_t>(std::min<std::uintmax_t>(size, max_bytes)));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!in) return std::unexpected(failure("cannot read", path, {}));
  return bytes;
}

std::expected<void, std::string> replace_file(const std::filesystem::path& path,
                                              std::span<const std::uint8_t> bytes,
                                              const std::filesystem::path& like) {
  std::filesystem::path temporary = path;
  temporary += ".vc-tag-partial";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
      std::error_code ignored;
      std::filesystem::remove(temporary, ignored);
      return std::unexpected(failure("cannot write", path, {}));
    }
  }
  std::error_code error;
  const auto permissions = std::filesystem::status(like, error).permissions();
  if (!error) std::filesystem::permissions(temporary, permissions, error);
  std::filesystem::rename(temporary, path, error);
  if (error) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    return std::unexpected(failure("cannot write", path, error));
  }
  return {};
}

}  // namespace vellumcrest

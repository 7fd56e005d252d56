#include "vc_tag_files.h"

#include <algorithm>
#include <fstream>
#include <system_error>

namespace vellumcrest {
namespace {

std::string failure(std::string_view what, const std::filesystem::path& path, const std::string& reason) {
  std::string message(what);
  message += " ";
  message += display_path(path);
  if (!reason.empty()) message += ": " + reason;
  return message;
}

std::string reason_of(const FileError& error) {
  if (error.os_code == 0) return error.message;
  return std::system_category().message(static_cast<int>(error.os_code));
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
  if (error) return std::unexpected(failure("cannot read", path, error.message()));
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes(
      static_cast<std::size_t>(std::min<std::uintmax_t>(size, max_bytes)));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!in) return std::unexpected(failure("cannot read", path, {}));
  return bytes;
}

std::expected<ImageView, std::string> open_image(const std::filesystem::path& path) {
  auto view = ImageView::open(path.native());
  if (!view) return std::unexpected(failure("cannot read", path, reason_of(view.error())));
  return std::move(*view);
}

namespace {

// Gives the written temporary file the permissions of `like` and renames it over `path`; the
// temporary file is gone afterwards whatever happened.
std::expected<void, std::string> finish_replacement(const std::filesystem::path& temporary,
                                                    const std::filesystem::path& path,
                                                    const std::filesystem::path& like) {
  std::error_code error;
  const auto permissions = std::filesystem::status(like, error).permissions();
  if (!error) std::filesystem::permissions(temporary, permissions, error);
  std::filesystem::rename(temporary, path, error);
  if (error) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    return std::unexpected(failure("cannot write", path, error.message()));
  }
  return {};
}

std::filesystem::path temporary_beside(const std::filesystem::path& path) {
  std::filesystem::path temporary = path;
  temporary += ".vc-tag-partial";
  return temporary;
}

}  // namespace

std::expected<void, std::string> replace_with_patched_copy(ImageView source, const TagAreaPatch& patch,
                                                           const std::filesystem::path& path,
                                                           const std::filesystem::path& like) {
  const std::filesystem::path temporary = temporary_beside(path);
  auto copied = source.write_patched_copy(temporary.native(), patch);
  source.close();
  if (!copied) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    return std::unexpected(failure("cannot write", path, reason_of(copied.error())));
  }
  return finish_replacement(temporary, path, like);
}

std::expected<void, std::string> replace_file(const std::filesystem::path& path,
                                              std::span<const std::uint8_t> bytes,
                                              const std::filesystem::path& like) {
  const std::filesystem::path temporary = temporary_beside(path);
  std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    return std::unexpected(failure("cannot write", path, {}));
  }
  return finish_replacement(temporary, path, like);
}

}  // namespace vellumcrest

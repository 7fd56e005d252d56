#include "system/image_file.h"

namespace vellumcrest {
namespace {

Error error_of(const FileError& error) {
  return error.os_code != 0 ? Error::os(error.os_code) : Error(error.message);
}

}  // namespace

Result<ImageView> open_image_file(const NativePath& path) {
  auto image = ImageView::open(path);
  if (!image) return std::unexpected(error_of(image.error()));
  return std::move(*image);
}

Result<ImageView> open_image_file(NativeFile file) {
  auto image = ImageView::open(file);
  if (!image) return std::unexpected(error_of(image.error()));
  return std::move(*image);
}

Result<void> write_patched_copy(const ImageView& image, const NativePath& target, const TagAreaPatch& patch) {
  auto written = image.write_patched_copy(target, patch);
  if (!written) return std::unexpected(error_of(written.error()));
  return {};
}

}  // namespace vellumcrest

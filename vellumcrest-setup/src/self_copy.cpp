#include "self_copy.h"

#include "file_io.h"
#include "image_file.h"
#include "runner_image.h"
#include "vc-installer/tag.h"

namespace vellumcrest {

Result<int> write_removal_copy(const OsString& own_executable, const OsString& target) {
  // The file on disk, not the loaded image: the tag lies outside every section.
  const auto image = open_image_file(own_executable);
  if (!image) return std::unexpected(image.error());
  const auto cleared = cleared_tag_area(image->bytes());
  if (!cleared) return std::unexpected(Error(cleared.error().text()));
  if (auto written = write_patched_copy(*image, target, *cleared); !written) return std::unexpected(written.error());
  return 0;
}

Result<int> write_agent_runner(const OsString& target) {
  const auto image = embedded_runner_image();
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(image.data()), image.size());
  if (auto written = write_whole_file(target, bytes); !written) return std::unexpected(written.error());
  return 0;
}

}  // namespace vellumcrest

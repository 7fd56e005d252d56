#include "run_modes/self_copy.h"

#include "run_modes/runner_image.h"
#include "system/file_io.h"
#include "system/image_file.h"
#include "vc-installer/tag.h"

namespace vellumcrest {

Result<int> write_removal_copy(const ImageView& own_executable, const OsString& target) {
  // The file on disk, not the loaded image: the tag lies outside every section.
  const auto cleared = cleared_tag_area(own_executable.bytes());
  if (!cleared) return std::unexpected(Error(cleared.error().text()));
  // The scheduled tasks may be running the copy there now, and run whatever is there next:
  // it is replaced whole or not at all.
  const auto written = replace_file(
      target, [&](const OsString& path) { return write_patched_copy(own_executable, path, *cleared); });
  if (!written) return std::unexpected(written.error());
  return 0;
}

Result<int> write_agent_runner(const OsString& target) {
  const auto image = embedded_runner_image();
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(image.data()), image.size());
  if (auto written = write_whole_file(target, bytes); !written) return std::unexpected(written.error());
  return 0;
}

}  // namespace vellumcrest

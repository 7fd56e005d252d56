#include "run_modes/runner_image.h"

// Both symbols come from the assembler file that the build generates around the image.
extern "C" const unsigned char vc_runner_image_begin[];
extern "C" const unsigned char vc_runner_image_end[];

namespace vellumcrest {

std::span<const std::byte> embedded_runner_image() {
  const auto* begin = reinterpret_cast<const std::byte*>(vc_runner_image_begin);
  const auto* end = reinterpret_cast<const std::byte*>(vc_runner_image_end);
  return {begin, static_cast<std::size_t>(end - begin)};
}

}  // namespace vellumcrest

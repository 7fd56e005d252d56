#pragma once

#include <cstddef>
#include <span>

namespace vellumcrest {

// The agent runner's executable image, carried whole in the bootstrapper's read-only data.
std::span<const std::byte> embedded_runner_image();

}  // namespace vellumcrest

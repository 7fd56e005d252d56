#include <cstring>

#include "base/error.h"

namespace vellumcrest {

std::string system_message(std::uint32_t code) { return std::strerror(static_cast<int>(code)); }

}  // namespace vellumcrest

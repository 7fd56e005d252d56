#include "system/system_root.h"

#include "system/child_process.h"

namespace vellumcrest {

std::optional<std::string> system_root() { return environment_variable("SystemRoot"); }

}  // namespace vellumcrest

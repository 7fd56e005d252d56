#pragma once

#include "entry.h"

namespace vellumcrest {

// Run modes whose work is not in this build yet. They still check their agent kind, so a
// wrong key is reported exactly as the finished run modes will report it.
class PendingRunModes : public RunModeHandlers {
 public:
  Result<int> write_uninstaller(const std::filesystem::path& target, Presentation) override;
  Result<int> extract_runner(const std::filesystem::path& target, Presentation) override;
  Result<int> uninstall(std::string_view agent_key, bool purge, Presentation) override;
  Result<int> activate(std::string_view agent_key, Presentation) override;
  Result<int> watch(std::string_view agent_key, Presentation) override;
  Result<int> install(Presentation) override;
};

}  // namespace vellumcrest

#pragma once

#include "run_modes/run_mode_handlers.h"
#include "run_modes/setup_driver.h"

namespace vellumcrest {

// The bootstrapper's run modes: the four script runs through the setup driver, and the two
// self-copy commands, which need neither elevation nor the script.
class SetupRunModes : public RunModeHandlers {
 public:
  explicit SetupRunModes(SetupSystem& system) : system_(system) {}

  Result<int> write_uninstaller(const OsString& target, Presentation) override;
  Result<int> extract_runner(const OsString& target, Presentation) override;
  Result<int> uninstall(std::string_view agent_key, bool purge, Presentation presentation) override;
  Result<int> activate(std::string_view agent_key, Presentation presentation) override;
  Result<int> watch(std::string_view agent_key, Presentation presentation) override;
  Result<int> install(const InstallOptions& options, Presentation presentation) override;

 private:
  SetupSystem& system_;
};

}  // namespace vellumcrest

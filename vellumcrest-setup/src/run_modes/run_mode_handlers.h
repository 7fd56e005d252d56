#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/wtf8.h"
#include "option_values/install_options.h"
#include "run_modes/presentation.h"

namespace vellumcrest {

// One function per run mode. Each returns the process exit code, or an error for the
// failure report.
class RunModeHandlers {
 public:
  virtual ~RunModeHandlers() = default;
  virtual Result<int> write_uninstaller(const OsString& target, Presentation) = 0;
  virtual Result<int> extract_runner(const OsString& target, Presentation) = 0;
  virtual Result<int> uninstall(std::string_view agent_key, bool purge, Presentation) = 0;
  virtual Result<int> activate(std::string_view agent_key, Presentation) = 0;
  virtual Result<int> watch(std::string_view agent_key, Presentation) = 0;
  virtual Result<int> install(const InstallOptions& options, Presentation) = 0;
};

}  // namespace vellumcrest

#pragma once

#include "base/error.h"
#include "system/service_status.h"
#include "vc-installer/agent_kind.h"

namespace vellumcrest {

enum class WatchDecision {
  NothingToDo,  // the run ends with 0, writing nothing and starting nothing
  RunScript,    // the install script's watch action looks again and ends the start
};

// The watchdog runs every minute for the life of an installation, and almost every minute the
// service runs: only a start that has waited longer than the kind's limit needs the script (and
// its PowerShell and its service query). When the service manager could not be asked, the
// script decides, as it did before this check existed.
WatchDecision decide_watch(AgentKind kind, const Result<ServiceStatus>& status);

}  // namespace vellumcrest

#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/error.h"

namespace vellumcrest {

// A service's state as the service manager reports it; the values past Missing are the
// manager's own.
enum class ServiceState : std::uint8_t {
  Missing = 0,
  Stopped = 1,
  StartPending = 2,
  StopPending = 3,
  Running = 4,
  ContinuePending = 5,
  PausePending = 6,
  Paused = 7,
};

struct ServiceStatus {
  ServiceState state = ServiceState::Missing;
  // Only while the service starts: how long its process has been running; nothing when the
  // start has no process yet or its process has ended.
  std::optional<std::chrono::milliseconds> starting_process_age;

  friend bool operator==(const ServiceStatus&, const ServiceStatus&) = default;
};

// The service manager's answer for the service NAME, asking for no more than the right to read
// its status (and, while it starts, its process's start time), so that it needs no
// administrator rights. An error when the manager or the process cannot be asked. Where there is
// no service manager (the native build, which only tests), every service is missing.
Result<ServiceStatus> query_service_status(std::string_view name);

}  // namespace vellumcrest

#include "system/service_status.h"

#include <windows.h>

#include <memory>
#include <type_traits>

#include "windows/unique_handle.h"
#include "windows/wide_text.h"

namespace vellumcrest {
namespace {

struct ServiceHandleCloser {
  void operator()(SC_HANDLE handle) const { CloseServiceHandle(handle); }
};
using ServiceHandle = std::unique_ptr<std::remove_pointer_t<SC_HANDLE>, ServiceHandleCloser>;

std::uint64_t ticks_of(const FILETIME& time) {
  return (std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
}

// How long the process has run; nothing when there is no such process or it has ended.
Result<std::optional<std::chrono::milliseconds>> process_age(DWORD process_id) {
  const UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id));
  if (!process) {
    const DWORD error = GetLastError();
    if (error == ERROR_INVALID_PARAMETER) return std::nullopt;  // no process has that identifier
    return std::unexpected(Error::os(error));
  }
  DWORD exit_code = 0;
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!GetExitCodeProcess(process.get(), &exit_code) ||
      !GetProcessTimes(process.get(), &created, &exited, &kernel, &user)) {
    return std::unexpected(Error::os(GetLastError()));
  }
  if (exit_code != STILL_ACTIVE) return std::nullopt;
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  const std::uint64_t start = ticks_of(created), current = ticks_of(now);
  // A clock set back since the start makes no age at all rather than a huge one.
  const std::uint64_t age = current > start ? current - start : 0;
  return std::chrono::milliseconds(age / 10'000);  // FILETIME counts 100 ns steps
}

}  // namespace

Result<ServiceStatus> query_service_status(std::string_view name) {
  const ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return std::unexpected(Error::os(GetLastError()).context("connecting to the service manager"));
  const ServiceHandle service(OpenServiceW(manager.get(), widen(name).c_str(), SERVICE_QUERY_STATUS));
  if (!service) {
    const DWORD error = GetLastError();
    if (error == ERROR_SERVICE_DOES_NOT_EXIST) return ServiceStatus{};
    return std::unexpected(Error::os(error).context("opening the service"));
  }
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  if (!QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status,
                            &needed)) {
    return std::unexpected(Error::os(GetLastError()).context("querying the service"));
  }
  if (status.dwCurrentState < SERVICE_STOPPED || status.dwCurrentState > SERVICE_PAUSED) {
    return std::unexpected(Error("the service manager reported an unknown state"));
  }
  const auto state = static_cast<ServiceState>(status.dwCurrentState);
  if (state != ServiceState::StartPending || status.dwProcessId == 0) return ServiceStatus{state, std::nullopt};
  const auto age = process_age(status.dwProcessId);
  if (!age) return std::unexpected(age.error().context("reading the service process's start time"));
  return ServiceStatus{state, *age};
}

}  // namespace vellumcrest

#include "system/service_status.h"

namespace vellumcrest {

Result<ServiceStatus> query_service_status(std::string_view) { return ServiceStatus{}; }

}  // namespace vellumcrest

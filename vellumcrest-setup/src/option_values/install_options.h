#pragma once

#include <optional>
#include <string>

namespace vellumcrest {

// What the command line adds to an install, each value checked, present only when given.
struct InstallOptions {
  // --proxy: "none" or "http://{host}:{port}".
  std::optional<std::string> proxy;
  // --payload-source: "none", a folder, a share or a mirror (parse_payload_source_option).
  std::optional<std::string> payload_source;

  friend bool operator==(const InstallOptions&, const InstallOptions&) = default;
};

}  // namespace vellumcrest

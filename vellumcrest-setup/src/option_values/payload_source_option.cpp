#include "option_values/payload_source_option.h"

#include <algorithm>
#include <optional>

#include "vc-installer/url.h"

namespace vellumcrest {
namespace {

constexpr std::string_view kShape =
    "give the archive source as a folder (D:\\archives), a share (\\\\server\\share\\archives), a mirror "
    "(https://mirror.example/agents/) or none";

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A folder name as Windows takes it: not empty, not "." or "..", none of the characters that
// no file name may hold. Anything else, other scripts included, is a name.
bool is_folder_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return std::ranges::none_of(name, [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos;
  });
}

// The folders below a drive's root or a share, separated by single backslashes; a trailing
// backslash is allowed and dropped.
std::optional<std::string> folder_names(std::string_view rest) {
  if (rest.ends_with('\\')) rest.remove_suffix(1);
  if (rest.empty()) return std::string();
  std::string_view remaining = rest;
  while (true) {
    const std::size_t separator = remaining.find('\\');
    if (!is_folder_name(remaining.substr(0, separator))) return std::nullopt;
    if (separator == std::string_view::npos) return std::string(rest);
    remaining.remove_prefix(separator + 1);
  }
}

// "\\server\share[\folders]": the server a host name or IPv4 address, never "." or "?", whose
// paths are the system's own devices and namespaces.
std::optional<std::string> share_path(std::string_view value) {
  value.remove_prefix(2);
  const std::size_t server_end = value.find('\\');
  if (server_end == std::string_view::npos) return std::nullopt;
  const std::string_view server = value.substr(0, server_end);
  const bool plain_server =
      !server.empty() && std::ranges::any_of(server, [](char c) { return is_ascii_letter(c) || is_ascii_digit(c); }) &&
      std::ranges::all_of(server, [](char c) { return is_ascii_letter(c) || is_ascii_digit(c) || c == '-' || c == '.' || c == '_'; });
  if (!plain_server) return std::nullopt;
  const std::optional<std::string> folders = folder_names(value.substr(server_end + 1));
  if (!folders || folders->empty()) return std::nullopt;  // a share is required
  return "\\\\" + std::string(server) + "\\" + *folders;
}

std::optional<std::string> drive_path(std::string_view value) {
  const std::optional<std::string> folders = folder_names(value.substr(3));
  if (!folders) return std::nullopt;
  return std::string(value.substr(0, 3)) + *folders;
}

// The path of a mirror URL: segments of unreserved characters and percent escapes, never "."
// or "..", which a client would resolve away. It ends with "/", added when missing.
std::optional<std::string> mirror_path(std::string_view path) {
  if (path.empty()) return std::string("/");
  std::string_view remaining = path.substr(1);
  while (!remaining.empty()) {
    const std::size_t end = std::min(remaining.find('/'), remaining.size());
    const std::string_view segment = remaining.substr(0, end);
    if (segment.empty() || segment == "." || segment == "..") return std::nullopt;
    for (std::size_t i = 0; i < segment.size(); ++i) {
      const char c = segment[i];
      if (c == '%') {
        if (i + 2 >= segment.size() || !is_hex_digit(segment[i + 1]) || !is_hex_digit(segment[i + 2])) {
          return std::nullopt;
        }
        i += 2;
      } else if (!is_ascii_letter(c) && !is_ascii_digit(c) && std::string_view("-._~").find(c) == std::string_view::npos) {
        return std::nullopt;
      }
    }
    remaining.remove_prefix(std::min(end + 1, remaining.size()));
  }
  return path.ends_with('/') ? std::string(path) : std::string(path) + "/";
}

// Whether the host as written, without its port, is the host the URL parser found: it reads
// "https:///x" as the host "x", for one.
bool written_host_is(std::string_view authority, std::string_view host) {
  const std::size_t colon = authority.rfind(':');
  if (colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
    authority = authority.substr(0, colon);
  }
  if (authority.size() != host.size()) return false;
  for (std::size_t i = 0; i < host.size(); ++i) {
    const char c = authority[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != host[i]) return false;
  }
  return true;
}

Result<std::string> mirror_url(std::string_view value) {
  const std::optional<url::UrlRecord> url = url::parse_url(value);
  // Credentials first: whatever else is wrong, the user should learn not to put them there.
  if (url && (!url->username.empty() || !url->password.empty())) {
    return std::unexpected(Error("the mirror URL must not hold a user name or password"));
  }
  if (url && (url->has_query || url->has_fragment)) {
    return std::unexpected(Error("the mirror URL must not hold a query or a fragment"));
  }
  if (url && url->scheme != "https") return std::unexpected(Error("the mirror URL must begin with https://"));
  if (!url || !url->host || url->host->empty() || !value.starts_with("https://")) {
    return std::unexpected(Error(std::string(kShape)));
  }
  // The host and port as written, so that nothing the URL parser would read differently (a
  // backslash, an escape) passes unseen.
  const std::string_view after_scheme = value.substr(std::string_view("https://").size());
  const std::size_t path_start = std::min(after_scheme.find('/'), after_scheme.size());
  const std::string_view authority = after_scheme.substr(0, path_start);
  if (!std::ranges::all_of(authority, [](char c) {
        return is_ascii_letter(c) || is_ascii_digit(c) || std::string_view("-.:[]").find(c) != std::string_view::npos;
      }) ||
      !written_host_is(authority, *url->host)) {
    return std::unexpected(Error(std::string(kShape)));
  }
  const std::optional<std::string> path = mirror_path(after_scheme.substr(path_start));
  if (!path) return std::unexpected(Error("the mirror URL's path may hold only letters, digits, -._~ and %-escapes"));
  std::string base = "https://" + *url->host;
  if (url->port) base += ":" + std::to_string(*url->port);
  return base + *path;
}

}  // namespace

Result<std::string> parse_payload_source_option(std::string_view value) {
  if (value == kNoPayloadSource) return std::string(kNoPayloadSource);
  if (value.starts_with("https:") || value.find("://") != std::string_view::npos) return mirror_url(value);
  std::optional<std::string> path;
  if (value.starts_with("\\\\")) {
    path = share_path(value);
  } else if (value.size() >= 3 && is_ascii_letter(value[0]) && value[1] == ':' && value[2] == '\\') {
    path = drive_path(value);
  }
  if (!path) return std::unexpected(Error(std::string(kShape)));
  return *path;
}

}  // namespace vellumcrest

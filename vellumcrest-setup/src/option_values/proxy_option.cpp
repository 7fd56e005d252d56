/*
 * Checks a proxy setting and rebuilds it from its parsed parts. The checks run from the most
 * specific message to the general one, and a value that does not parse skips straight to the last.
 */
#include "option_values/proxy_option.h"

#include <algorithm>
#include <optional>

#include "vc-installer/url.h"

namespace vellumcrest {
namespace {

template <typename Char>
bool is_proxy_character(Char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == ':' || c == '/' || c == '[' || c == ']';
}

}  // namespace

bool is_proxy_text_character(wchar_t c) { return is_proxy_character(c); }
bool is_proxy_text_character(char c) { return is_proxy_character(c); }

Result<std::string> parse_proxy_option(std::string_view value) {
  if (value == kDirectProxy) return std::string(kDirectProxy);
  const std::optional<url::UrlRecord> url = url::parse_url(value);
  // Credentials first: whatever else is wrong, the user should learn not to put them there.
  if (url && (!url->username.empty() || !url->password.empty())) {
    return std::unexpected(Error(
        "the proxy URL must not hold a user name or password; the machine signs in to the proxy with its own account"));
  }
  if (url && url->scheme != "http") {
    return std::unexpected(Error("the proxy URL must begin with http:// (the proxy's own address, not the server's)"));
  }
  // Without a host this check is passed over, so the general message below answers instead.
  if (url && url->host && !url->written_port) {
    return std::unexpected(Error("the proxy URL needs a port, as in http://proxy.corp.example:3128"));
  }
  // The characters are tested on the value as written, so a space or a '%' is refused even if the
  // URL parser accepts it.
  if (!url || !url->host || url->has_path || url->has_query || url->has_fragment ||
      !std::ranges::all_of(value, [](char c) { return is_proxy_character(c); })) {
    return std::unexpected(Error("give the proxy as http://host:port, or none for a direct connection"));
  }
  // Both dereferences rest on the checks above: host and written_port are present here.
  return "http://" + *url->host + ":" + std::to_string(*url->written_port);
}

}  // namespace vellumcrest

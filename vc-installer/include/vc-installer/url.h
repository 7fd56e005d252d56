#pragma once

// The parts of the WHATWG URL Standard's basic URL parser that the installer needs to judge an
// agent listener URL: an absolute URL (no base, no encoding override), its scheme, credentials,
// host and port, and whether it has a path, a query or a fragment.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vellumcrest::url {

struct UrlRecord {
  std::string scheme;                 // lower case, without the ":"
  std::string username;               // percent-encoded as the parser stores it
  std::string password;               // empty when there is none
  std::optional<std::string> host;    // the serialised host; "" is an empty host
  std::optional<std::uint16_t> port;  // none when absent or the scheme's default
  std::optional<std::uint16_t> written_port;  // as written, the scheme's default included
  bool has_path = false;              // more than the lone "/" that a special URL always has
  bool has_query = false;             // a bare "?" counts
  bool has_fragment = false;          // a bare "#" counts
};

// Parses a UTF-8 text as an absolute URL. A text that is not valid UTF-8 is no URL at all.
std::optional<UrlRecord> parse_url(std::string_view input);

}  // namespace vellumcrest::url

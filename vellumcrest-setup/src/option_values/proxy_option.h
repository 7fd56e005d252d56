#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace vellumcrest {

// The --proxy value that makes an install connect directly and forget a saved proxy.
inline constexpr std::string_view kDirectProxy = "none";

// The characters a --proxy value may hold: ASCII letters, digits, "-", ".", ":", "/", "[" and
// "]". None of them needs quoting on a command line, so the value reaches an elevated copy as
// one word, unchanged.
bool is_proxy_text_character(wchar_t c);
bool is_proxy_text_character(char c);

// Checks a --proxy value: "none", or an http:// URL with a host and a port and nothing else (no
// credentials: the machine signs in to the proxy with its own account). Returns "none" or the
// URL as "http://{host}:{port}" with the host as the URL parser serialises it; the error says
// what is wrong without repeating the value, which may hold a password.
Result<std::string> parse_proxy_option(std::string_view value);

}  // namespace vellumcrest

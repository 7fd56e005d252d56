#include "idna.h"

#include "code_points.h"

namespace vellumcrest::url {

std::optional<std::u32string> domain_to_ascii(std::u32string_view domain) {
  std::u32string result;
  for (char32_t c : domain) {
    if (c > 0x7F) return std::nullopt;
    result.push_back(ascii_lower(c));
  }
  if (result.empty()) return std::nullopt;
  for (char32_t c : result) {
    if (is_forbidden_domain_code_point(c)) return std::nullopt;
  }
  return result;
}

}  // namespace vellumcrest::url

#include "idna.h"

#include <algorithm>
#include <vector>

#include "code_points.h"
#include "idna_validity.h"
#include "nfc.h"
#include "punycode.h"
#include "unicode_tables.h"

namespace vellumcrest::url {
namespace {

bool is_ascii(std::u32string_view text) {
  return std::ranges::all_of(text, [](char32_t c) { return c < 0x80; });
}

std::vector<std::u32string> split_labels(std::u32string_view domain) {
  std::vector<std::u32string> labels;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = domain.find(U'.', start);
    labels.emplace_back(domain.substr(start, dot - start));
    if (dot == std::u32string_view::npos) return labels;
    start = dot + 1;
  }
}

// UTS #46 section 4.1 step 1. Any error fails the whole domain, so a disallowed code point
// ends the work at once.
std::optional<std::u32string> map_code_points(std::u32string_view domain) {
  std::u32string out;
  out.reserve(domain.size());
  for (char32_t c : domain) {
    const unicode::IdnaEntry entry = unicode::idna_entry(c);
    switch (entry.status) {
      case unicode::IdnaStatus::Valid:
      case unicode::IdnaStatus::Deviation:
        out.push_back(c);
        break;
      case unicode::IdnaStatus::Mapped:
        out.append(entry.mapping);
        break;
      case unicode::IdnaStatus::Ignored:
        break;
      case unicode::IdnaStatus::Disallowed:
        return std::nullopt;
    }
  }
  return out;
}

// Step 4's conversion of an "xn--" label to the Unicode text it stands for.
std::optional<std::u32string> decode_ace_label(std::u32string_view label) {
  if (!is_ascii(label)) return std::nullopt;
  std::optional<std::u32string> decoded = punycode_decode(label.substr(4));
  if (!decoded || decoded->empty() || is_ascii(*decoded)) return std::nullopt;
  return decoded;
}

// UTS #46 ToASCII: processing (map, normalise, break, convert and validate), then Punycode
// for every label that is not ASCII.
std::optional<std::u32string> unicode_to_ascii(std::u32string_view domain) {
  const std::optional<std::u32string> mapped = map_code_points(domain);
  if (!mapped) return std::nullopt;
  std::vector<std::u32string> labels = split_labels(to_nfc(*mapped));
  for (std::u32string& label : labels) {
    if (!label.starts_with(U"xn--")) continue;
    std::optional<std::u32string> decoded = decode_ace_label(label);
    if (!decoded) return std::nullopt;
    label = std::move(*decoded);
  }
  const bool bidi_domain = is_bidi_domain(labels);
  std::u32string result;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    const std::u32string& label = labels[i];
    if (!is_valid_label(label, bidi_domain)) return std::nullopt;
    if (i > 0) result.push_back(U'.');
    if (is_ascii(label)) {
      result.append(label);
      continue;
    }
    const std::optional<std::u32string> encoded = punycode_encode(label);
    if (!encoded) return std::nullopt;
    result.append(U"xn--");
    result.append(*encoded);
  }
  return result;
}

}  // namespace

std::optional<std::u32string> domain_to_ascii(std::u32string_view domain) {
  std::optional<std::u32string> result;
  if (is_ascii(domain)) {
    // An ASCII domain is only lower-cased, whatever ToASCII would make of it.
    result.emplace(domain);
    std::ranges::transform(*result, result->begin(), ascii_lower);
  } else {
    result = unicode_to_ascii(domain);
  }
  if (!result || result->empty()) return std::nullopt;
  if (std::ranges::any_of(*result, is_forbidden_domain_code_point)) return std::nullopt;
  return result;
}

}  // namespace vellumcrest::url

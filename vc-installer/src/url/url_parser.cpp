// The basic URL parser of the URL Standard, run without a base URL and without a state
// override, as far as the parts in UrlRecord. Once the parser reaches the path, nothing can
// fail any more, so the path itself is not kept; only whether there is one and whether a query
// or fragment follows.

#include <optional>
#include <string>

#include "code_points.h"
#include "host.h"
#include "percent_encoding.h"
#include "utf8.h"
#include "vc-installer/url.h"

namespace vellumcrest::url {
namespace {

constexpr char32_t kEnd = 0xFFFFFFFF;

struct SpecialScheme {
  std::u32string_view name;
  std::optional<std::uint16_t> default_port;
};

constexpr SpecialScheme kSpecialSchemes[] = {
    {U"ftp", 21}, {U"file", std::nullopt}, {U"http", 80},
    {U"https", 443}, {U"ws", 80}, {U"wss", 443},
};

const SpecialScheme* find_special(std::u32string_view scheme) {
  for (const SpecialScheme& special : kSpecialSchemes) {
    if (special.name == scheme) return &special;
  }
  return nullptr;
}

// Leading and trailing C0 controls and spaces go; tabs and newlines go everywhere.
std::u32string preprocess(std::u32string_view input) {
  std::size_t begin = 0;
  std::size_t end = input.size();
  while (begin < end && input[begin] <= 0x20) ++begin;
  while (end > begin && input[end - 1] <= 0x20) --end;
  std::u32string out;
  for (char32_t c : input.substr(begin, end - begin)) {
    if (c != 0x09 && c != 0x0A && c != 0x0D) out.push_back(c);
  }
  return out;
}

bool is_windows_drive_letter(std::u32string_view text) {
  return text.size() == 2 && is_ascii_alpha(text[0]) && (text[1] == U':' || text[1] == U'|');
}

enum class State {
  SchemeStart,
  Scheme,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  PathOrAuthority,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,  // and everything after it
};

class Parser {
 public:
  explicit Parser(std::u32string input) : input_(std::move(input)) {}

  std::optional<UrlRecord> run();

 private:
  char32_t c() const { return at(pointer_); }
  char32_t at(std::size_t index) const { return index < input_.size() ? input_[index] : kEnd; }
  bool remaining_starts_with(char32_t value) const { return at(pointer_ + 1) == value; }
  bool special() const { return special_ != nullptr; }
  bool ends_authority(char32_t value) const {
    return value == kEnd || value == U'/' || value == U'?' || value == U'#' ||
           (special() && value == U'\\');
  }
  void back(std::size_t count) { pointer_ -= count; }  // wraps to "before the start" on purpose
  // Moves on to `next` past the current code point, or else lets the path look at it.
  void advance_or_path(bool matches, State next) {
    if (matches) {
      state_ = next;
    } else {
      state_ = State::PathStart;
      back(1);
    }
  }

  // Each returns false when the URL is invalid.
  bool scheme_start();
  bool scheme();
  bool authority();
  bool host();
  bool port();
  bool file_host();
  void take_userinfo();
  void finish_with_path();

  std::u32string input_;
  std::size_t pointer_ = 0;
  State state_ = State::SchemeStart;
  std::u32string buffer_;
  bool at_sign_seen_ = false;
  bool password_token_seen_ = false;
  bool inside_brackets_ = false;
  const SpecialScheme* special_ = nullptr;
  UrlRecord url_;
};

std::optional<UrlRecord> Parser::run() {
  for (;;) {
    bool ok = true;
    switch (state_) {
      case State::SchemeStart: ok = scheme_start(); break;
      case State::Scheme: ok = scheme(); break;
      case State::SpecialAuthoritySlashes:
        state_ = State::SpecialAuthorityIgnoreSlashes;
        if (c() == U'/' && remaining_starts_with(U'/')) {
          ++pointer_;
        } else {
          back(1);
        }
        break;
      case State::SpecialAuthorityIgnoreSlashes:
        if (c() != U'/' && c() != U'\\') {
          state_ = State::Authority;
          back(1);
        }
        break;
      case State::PathOrAuthority:
        advance_or_path(c() == U'/', State::Authority);
        break;
      case State::Authority: ok = authority(); break;
      case State::Host: ok = host(); break;
      case State::Port: ok = port(); break;
      case State::File:
        url_.host = "";
        advance_or_path(c() == U'/' || c() == U'\\', State::FileSlash);
        break;
      case State::FileSlash:
        advance_or_path(c() == U'/' || c() == U'\\', State::FileHost);
        break;
      case State::FileHost: ok = file_host(); break;
      case State::PathStart:
        finish_with_path();
        return url_;
    }
    if (!ok) return std::nullopt;
    if (pointer_ == input_.size()) return url_;
    ++pointer_;  // from "before the start" this wraps to 0
  }
}

bool Parser::scheme_start() {
  if (!is_ascii_alpha(c())) return false;  // "no scheme", and there is no base URL
  buffer_.push_back(ascii_lower(c()));
  state_ = State::Scheme;
  return true;
}

bool Parser::scheme() {
  if (is_ascii_alphanumeric(c()) || c() == U'+' || c() == U'-' || c() == U'.') {
    buffer_.push_back(ascii_lower(c()));
    return true;
  }
  if (c() != U':') return false;  // "no scheme" again
  url_.scheme = encode_utf8(buffer_);
  special_ = find_special(buffer_);
  buffer_.clear();
  if (url_.scheme == "file") {
    state_ = State::File;
  } else if (special()) {
    state_ = State::SpecialAuthoritySlashes;
  } else if (remaining_starts_with(U'/')) {
    state_ = State::PathOrAuthority;
    ++pointer_;
  } else {
    state_ = State::PathStart;  // an opaque path
  }
  return true;
}

void Parser::take_userinfo() {
  if (at_sign_seen_) buffer_.insert(0, U"%40");
  at_sign_seen_ = true;
  for (char32_t code_point : buffer_) {
    if (code_point == U':' && !password_token_seen_) {
      password_token_seen_ = true;
      continue;
    }
    std::string& target = password_token_seen_ ? url_.password : url_.username;
    append_percent_encoded(target, code_point, EncodeSet::Userinfo);
  }
  buffer_.clear();
}

bool Parser::authority() {
  if (c() == U'@') {
    take_userinfo();
  } else if (ends_authority(c())) {
    if (at_sign_seen_ && buffer_.empty()) return false;
    back(buffer_.size() + 1);
    buffer_.clear();
    state_ = State::Host;
  } else {
    buffer_.push_back(c());
  }
  return true;
}

bool Parser::host() {
  if (c() == U':' && !inside_brackets_) {
    if (buffer_.empty()) return false;
    url_.host = parse_host(buffer_, !special());
    if (!url_.host) return false;
    buffer_.clear();
    state_ = State::Port;
  } else if (ends_authority(c())) {
    back(1);
    if (special() && buffer_.empty()) return false;
    url_.host = parse_host(buffer_, !special());
    if (!url_.host) return false;
    buffer_.clear();
    state_ = State::PathStart;
  } else {
    if (c() == U'[') inside_brackets_ = true;
    if (c() == U']') inside_brackets_ = false;
    buffer_.push_back(c());
  }
  return true;
}

bool Parser::port() {
  if (is_ascii_digit(c())) {
    buffer_.push_back(c());
    return true;
  }
  if (!ends_authority(c())) return false;
  if (!buffer_.empty()) {
    std::uint32_t value = 0;
    for (char32_t digit : buffer_) {
      value = value * 10 + (digit - U'0');
      if (value > 65535) return false;
    }
    const auto port = static_cast<std::uint16_t>(value);
    url_.written_port = port;
    if (special_ == nullptr || special_->default_port != port) url_.port = port;
    buffer_.clear();
  }
  state_ = State::PathStart;
  back(1);
  return true;
}

bool Parser::file_host() {
  if (c() != kEnd && c() != U'/' && c() != U'\\' && c() != U'?' && c() != U'#') {
    buffer_.push_back(c());
    return true;
  }
  back(1);
  if (is_windows_drive_letter(buffer_)) {
    // The drive letter becomes the first path segment; the host stays empty.
    state_ = State::PathStart;
    return true;
  }
  if (!buffer_.empty()) {
    std::optional<std::string> parsed = parse_host(buffer_, false);
    if (!parsed) return false;
    url_.host = *parsed == "localhost" ? "" : *parsed;
    buffer_.clear();
  }
  state_ = State::PathStart;
  return true;
}

void Parser::finish_with_path() {
  // The path, query and fragment states accept everything: a "#" starts the fragment and a
  // "?" before it starts the query.
  const std::u32string_view rest = std::u32string_view(input_).substr(pointer_);
  const std::size_t hash = rest.find(U'#');
  url_.has_fragment = hash != std::u32string_view::npos;
  const std::u32string_view before_fragment = rest.substr(0, hash);
  url_.has_query = before_fragment.find(U'?') != std::u32string_view::npos;
  const std::u32string_view path = before_fragment.substr(0, before_fragment.find(U'?'));
  url_.has_path = !(path.empty() || path == U"/" || (special() && path == U"\\"));
}

}  // namespace

std::optional<UrlRecord> parse_url(std::string_view input) {
  const std::optional<std::u32string> code_points = decode_utf8(input);
  if (!code_points) return std::nullopt;
  return Parser(preprocess(*code_points)).run();
}

}  // namespace vellumcrest::url

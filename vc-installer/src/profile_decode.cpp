// Reads the profile text with nlohmann-json's SAX interface: the reader sees every member name
// as it comes, so repeated members are caught, and nothing but the five fields is ever built.

#include <algorithm>
#include <array>
#include <limits>

#include "vc-installer/profile.h"

#include "profile_errors.h"

namespace vellumcrest {
namespace {

using Json = nlohmann::json;

enum class Field : std::uint8_t { Format, Agent, Mode, AgentUrl, EnrollmentToken };
constexpr std::size_t kFieldCount = 5;
constexpr std::array<std::string_view, kFieldCount> kFieldNames = {
    "format", "agent", "mode", "agent_url", "enrollment_token"};

std::optional<Field> find_field(std::string_view name) {
  const auto found = std::find(kFieldNames.begin(), kFieldNames.end(), name);
  if (found == kFieldNames.end()) return std::nullopt;
  return static_cast<Field>(found - kFieldNames.begin());
}

// Accepts exactly: an object with the five members in any order, or an array of the five
// values in field order. agent and mode are key strings or a one-member object {"key": null}.
class ProfileReader final : public nlohmann::json_sax<Json> {
 public:
  // The record, once the whole document has been read and every field was set.
  std::optional<Profile> result() const {
    if (expect_ != Expect::Done || !std::ranges::all_of(seen_, [](bool seen) { return seen; })) {
      return std::nullopt;
    }
    return profile_;
  }

  bool null() override {
    if (expect_ != Expect::KeyedNull) return false;
    expect_ = Expect::KeyedEnd;
    return true;
  }
  bool boolean(bool) override { return false; }
  bool number_integer(number_integer_t) override { return false; }  // it has a minus sign
  bool number_unsigned(number_unsigned_t value) override {
    if (!expecting_value() || current_ != Field::Format) return false;
    if (value > std::numeric_limits<std::uint32_t>::max()) return false;
    profile_.format = static_cast<std::uint32_t>(value);
    return value_done();
  }
  bool number_float(number_float_t, const string_t&) override { return false; }
  bool binary(binary_t&) override { return false; }

  bool string(string_t& value) override {
    if (!expecting_value()) return false;
    switch (current_) {
      case Field::Agent:
      case Field::Mode:
        return set_key(value) && value_done();
      case Field::AgentUrl:
        profile_.agent_url = std::move(value);
        return value_done();
      case Field::EnrollmentToken:
        profile_.enrollment_token = std::move(value);
        return value_done();
      case Field::Format:
        return false;
    }
    return false;
  }

  bool start_object(std::size_t) override {
    if (expect_ == Expect::Document) {
      expect_ = Expect::MemberName;
      in_array_ = false;
      return true;
    }
    if (!expecting_value() || (current_ != Field::Agent && current_ != Field::Mode)) return false;
    expect_ = Expect::KeyedName;
    return true;
  }

  bool key(string_t& name) override {
    if (expect_ == Expect::KeyedName) {
      if (!set_key(name)) return false;
      expect_ = Expect::KeyedNull;
      return true;
    }
    if (expect_ != Expect::MemberName) return false;
    const std::optional<Field> field = find_field(name);
    if (!field || seen_[static_cast<std::size_t>(*field)]) return false;
    current_ = *field;
    expect_ = Expect::MemberValue;
    return true;
  }

  bool end_object() override {
    if (expect_ == Expect::KeyedEnd) return value_done();
    if (expect_ != Expect::MemberName) return false;
    expect_ = Expect::Done;
    return true;
  }

  bool start_array(std::size_t) override {
    if (expect_ != Expect::Document) return false;
    in_array_ = true;
    expect_ = Expect::ArrayValue;
    return true;
  }

  bool end_array() override {
    if (expect_ != Expect::ArrayValue || next_index_ != kFieldCount) return false;
    expect_ = Expect::Done;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  enum class Expect : std::uint8_t {
    Document,     // the top-level object or array
    MemberName,   // a member name or the end of the top-level object
    MemberValue,  // the value of the member just named
    ArrayValue,   // the next field's value or the end of the top-level array
    KeyedName,    // inside {"key": null}: the key
    KeyedNull,    // inside {"key": null}: the null
    KeyedEnd,     // inside {"key": null}: its end
    Done,
  };

  // Whether a field value may come now; in an array, this picks the next field.
  bool expecting_value() {
    if (expect_ == Expect::MemberValue) return true;
    if (expect_ != Expect::ArrayValue || next_index_ == kFieldCount) return false;
    current_ = static_cast<Field>(next_index_++);
    expect_ = Expect::MemberValue;
    return true;
  }

  bool set_key(std::string_view key) {
    if (current_ == Field::Agent) {
      const std::optional<AgentKind> agent = parse_agent_kind(key);
      if (!agent) return false;
      profile_.agent = *agent;
      return true;
    }
    const std::optional<EnrollmentMode> mode = parse_enrollment_mode(key);
    if (!mode) return false;
    profile_.mode = *mode;
    return true;
  }

  bool value_done() {
    seen_[static_cast<std::size_t>(current_)] = true;
    expect_ = in_array_ ? Expect::ArrayValue : Expect::MemberName;
    return true;
  }

  Expect expect_ = Expect::Document;
  bool in_array_ = false;
  Field current_ = Field::Format;
  std::size_t next_index_ = 0;
  std::array<bool, kFieldCount> seen_{};
  Profile profile_;
};


// Two things the reader forgives that a profile text must not hold: it skips a leading byte
// order mark, and it takes a NUL byte for the end of the input, so that anything after one
// would go unread. JSON has no place for a raw NUL anywhere.
bool has_unreadable_bytes(std::span<const std::uint8_t> text) {
  const bool byte_order_mark = text.size() >= 3 && text[0] == 0xEF && text[1] == 0xBB && text[2] == 0xBF;
  return byte_order_mark || std::ranges::find(text, std::uint8_t{0}) != text.end();
}

}  // namespace

std::expected<Profile, InstallerError> decode_profile(std::span<const std::uint8_t> text) {
  if (text.size() > kMaxProfileText) return std::unexpected(profile_errors::kTooLarge);
  if (has_unreadable_bytes(text)) return std::unexpected(profile_errors::kInvalidProfile);
  ProfileReader reader;
  bool parsed = false;
  try {
    parsed = Json::sax_parse(text.begin(), text.end(), &reader, Json::input_format_t::json,
                             /*strict=*/true, /*ignore_comments=*/false);
  } catch (const Json::exception&) {
    parsed = false;
  }
  std::optional<Profile> profile = parsed ? reader.result() : std::nullopt;
  if (!profile) return std::unexpected(profile_errors::kInvalidProfile);
  if (auto valid = validate_profile(*profile); !valid) return std::unexpected(valid.error());
  return std::move(*profile);
}

}  // namespace vellumcrest

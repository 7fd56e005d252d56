/*
 * Decides whether a single domain label is acceptable, using per-character data from the Unicode
 * tables. is_valid_label runs the checks in turn and stops at the first failure. The bidi rule
 * depends on the whole domain, so the caller first runs is_bidi_domain over all labels, after
 * their Punycode has been decoded, and passes the answer in with each label.
 */
#include "idna_validity.h"

#include <algorithm>
#include <initializer_list>

#include "nfc.h"
#include "unicode_tables.h"

namespace vellumcrest::url {
namespace {

using unicode::BidiClass;
using unicode::JoiningType;

constexpr char32_t kZeroWidthNonJoiner = 0x200C;
constexpr char32_t kZeroWidthJoiner = 0x200D;
constexpr std::uint8_t kViramaCombiningClass = 9;

bool is_one_of(BidiClass value, std::initializer_list<BidiClass> set) {
  return std::ranges::find(set, value) != set.end();
}

// The joining type of the nearest character in the given direction that is not transparent.
JoiningType joining_type_beyond_transparent(std::u32string_view label, std::size_t index, int step) {
  // The index is signed so that stepping left from position 0 gives -1 and ends the loop.
  for (auto i = static_cast<std::ptrdiff_t>(index) + step;
       i >= 0 && i < static_cast<std::ptrdiff_t>(label.size()); i += step) {
    const JoiningType type = unicode::joining_type(label[static_cast<std::size_t>(i)]);
    if (type != JoiningType::T) return type;
  }
  // Running off the label counts as non-joining, so a non-joiner at either edge fails unless a
  // virama precedes it.
  return JoiningType::U;
}

// The class of the last character that is not a nonspacing mark.
BidiClass last_class_ignoring_marks(std::u32string_view label) {
  for (auto it = label.rbegin(); it != label.rend(); ++it) {
    const BidiClass value = unicode::bidi_class(*it);
    if (value != BidiClass::NSM) return value;
  }
  return BidiClass::NSM;
}

bool all_in(std::u32string_view label, std::initializer_list<BidiClass> set) {
  return std::ranges::all_of(label, [set](char32_t c) { return is_one_of(unicode::bidi_class(c), set); });
}

bool has_class(std::u32string_view label, BidiClass value) {
  return std::ranges::any_of(label, [value](char32_t c) { return unicode::bidi_class(c) == value; });
}

}  // namespace

// One such character anywhere is enough: next to a Hebrew label, "3com" fails the bidi rule
// because it starts with a digit, while without such a neighbour the rule is not applied to it.
bool is_bidi_domain(const std::vector<std::u32string>& labels) {
  return std::ranges::any_of(labels, [](const std::u32string& label) {
    return std::ranges::any_of(label, [](char32_t c) {
      return is_one_of(unicode::bidi_class(c), {BidiClass::R, BidiClass::AL, BidiClass::AN});
    });
  });
}

bool satisfies_context_j(std::u32string_view label) {
  for (std::size_t i = 0; i < label.size(); ++i) {
    if (label[i] != kZeroWidthNonJoiner && label[i] != kZeroWidthJoiner) continue;
    // Right after a virama both joiners are allowed; a zero width joiner has no other way to pass.
    if (i > 0 && unicode::combining_class(label[i - 1]) == kViramaCombiningClass) continue;
    if (label[i] == kZeroWidthJoiner) return false;
    // A non-joiner between a left-joining and a right-joining character, with only
    // transparent characters in between.
    const JoiningType before = joining_type_beyond_transparent(label, i, -1);
    const JoiningType after = joining_type_beyond_transparent(label, i, +1);
    if ((before != JoiningType::L && before != JoiningType::D) ||
        (after != JoiningType::R && after != JoiningType::D)) {
      return false;
    }
  }
  return true;
}

bool satisfies_bidi_rule(std::u32string_view label) {
  if (label.empty()) return true;
  const BidiClass first = unicode::bidi_class(label.front());
  // The first character fixes the label's direction and with it the permitted classes. A label
  // starting with anything but R, AL or L, such as a digit, is refused.
  if (first == BidiClass::R || first == BidiClass::AL) {
    // Trailing marks are skipped when judging the last character, and digits of classes EN and AN
    // may not occur together.
    return all_in(label, {BidiClass::R, BidiClass::AL, BidiClass::AN, BidiClass::EN, BidiClass::ES,
                          BidiClass::CS, BidiClass::ET, BidiClass::ON, BidiClass::BN, BidiClass::NSM}) &&
           is_one_of(last_class_ignoring_marks(label),
                     {BidiClass::R, BidiClass::AL, BidiClass::EN, BidiClass::AN}) &&
           !(has_class(label, BidiClass::EN) && has_class(label, BidiClass::AN));
  }
  if (first == BidiClass::L) {
    return all_in(label, {BidiClass::L, BidiClass::EN, BidiClass::ES, BidiClass::CS, BidiClass::ET,
                          BidiClass::ON, BidiClass::BN, BidiClass::NSM}) &&
           is_one_of(last_class_ignoring_marks(label), {BidiClass::L, BidiClass::EN});
  }
  return false;
}

bool is_valid_label(std::u32string_view label, bool bidi_domain) {
  if (label.empty()) return true;
  // Labels that were not Punycode have already been mapped and normalised, so this test, the dot
  // test and the status test matter chiefly for decoded labels, whose characters the mapping step
  // never saw.
  if (to_nfc(label) != label) return false;
  if (label.starts_with(U"xn--")) return false;  // CheckHyphens is off, this check is not
  if (label.find(U'.') != std::u32string_view::npos) return false;
  if (unicode::is_mark(label.front())) return false;
  const bool statuses_ok = std::ranges::all_of(label, [](char32_t c) {
    const unicode::IdnaStatus status = unicode::idna_entry(c).status;
    return status == unicode::IdnaStatus::Valid || status == unicode::IdnaStatus::Deviation;
  });
  if (!statuses_ok) return false;
  if (!satisfies_context_j(label)) return false;
  return !bidi_domain || satisfies_bidi_rule(label);
}

}  // namespace vellumcrest::url

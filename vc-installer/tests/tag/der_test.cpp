/*
 * Feeds short byte strings to the DER reader and checks the positions it reports or the error it
 * stops with. Single elements come first: accepted lengths, refused lengths, and the limit a
 * caller sets. The later tests split a whole range into consecutive elements. Expected elements
 * give the identifier octet, its position, the start of the value and its end, all counted from
 * the start of the buffer.
 */
#include "tag/der.h"

#include <gtest/gtest.h>

#include "support/der_builder.h"
#include "support/error_printer.h"

namespace vellumcrest {
namespace {

using test::Bytes;

TEST(DerElement, ReadsMinimalDefiniteLengths) {
  // 128 is the smallest length that no longer fits the one-octet form, so the header grows to 3
  // bytes and the value ends at 3 + 128 = 131.
  Bytes long_value = test::der(0x04, Bytes(128, 0x11));
  const struct {
    Bytes encoded;
    DerElement expected;
  } cases[] = {
      {{0x04, 0x00}, {0x04, 0, 2, 2}},
      {{0x30, 0x02, 0x05, 0x00}, {0x30, 0, 2, 4}},
      {long_value, {0x04, 0, 3, 131}},  // 0x81 0x80: a length of 128
      {test::der(0x04, Bytes(0x10000, 0)), {0x04, 0, 5, 0x10005}},
  };
  for (const auto& c : cases) {
    const auto element = read_element(c.encoded, 0, c.encoded.size());
    ASSERT_TRUE(element) << element.error().debug_text();
    EXPECT_EQ(*element, c.expected);
  }
  // Makes sure the builder really produced the long form, without which the case above would not
  // cover it.
  EXPECT_EQ(long_value[1], 0x81);
}

TEST(DerElement, RefusesEveryOtherLengthForm) {
  // A count of five length octets is refused by its form, while four octets are read and then fail
  // on the size they announce. 0x00 0x80 fails for its leading zero octet, 0x81 0x7F because 127
  // fits in a single octet.
  const struct {
    Bytes encoded;
    const char* message;
  } cases[] = {
      {{}, "truncated DER"},
      {{0x04}, "truncated DER length"},
      {{0x04, 0x80, 0x00, 0x00}, "invalid DER length"},  // indefinite
      {{0x04, 0x85, 0x01, 0x00, 0x00, 0x00, 0x00}, "invalid DER length"},
      {{0x04, 0x82, 0x01}, "invalid DER length"},  // length octets past the range
      {{0x04, 0x82, 0x00, 0x80}, "invalid DER length"},
      {{0x04, 0x81, 0x7F}, "non-minimal DER length"},
      {{0x04, 0x01}, "DER value out of bounds"},
      {{0x04, 0x84, 0xFF, 0xFF, 0xFF, 0xFF}, "DER value out of bounds"},
  };
  for (const auto& c : cases) {
    const auto element = read_element(c.encoded, 0, c.encoded.size());
    ASSERT_FALSE(element) << testing::PrintToString(c.encoded);
    EXPECT_EQ(element.error(), InstallerError::template_image(c.message))
        << testing::PrintToString(c.encoded);
  }
}

TEST(DerElement, StaysInsideItsLimitAndTheImage) {
  const Bytes bytes{0x30, 0x02, 0x04, 0x00, 0x04, 0x00};
  // The outer element takes 4 bytes, so a limit of 3 cuts its value although the image holds it.
  EXPECT_EQ(read_element(bytes, 0, 3).error(),
            InstallerError::template_image("DER value out of bounds"));
  // The identifier at 2 is inside the limit, its length octet at 3 is not.
  EXPECT_EQ(read_element(bytes, 2, 3).error(),
            InstallerError::template_image("truncated DER length"));
  EXPECT_EQ(read_element(bytes, 6, 100).error(), InstallerError::template_image("truncated DER"));
  // A limit past the image is held to the image.
  const Bytes cut{0x04, 0x05, 0x00};
  EXPECT_EQ(read_element(cut, 0, 1000).error(),
            InstallerError::template_image("DER value out of bounds"));
  // Starting in the middle still yields absolute positions: identifier at 4, empty value at 6.
  const auto inner = read_element(bytes, 4, 6);
  ASSERT_TRUE(inner);
  EXPECT_EQ(*inner, (DerElement{0x04, 4, 6, 6}));
}

TEST(DerElements, SplitsARangeIntoAtMost256Elements) {
  const auto nulls = [](std::size_t count) {
    Bytes bytes;
    for (std::size_t i = 0; i < count; ++i) test::append(bytes, Bytes{0x05, 0x00});
    return bytes;
  };
  // 256 elements of two bytes fill 512 bytes, so the last one starts at 510.
  const Bytes full = nulls(256);
  const auto elements = read_elements(full, {0, full.size()});
  ASSERT_TRUE(elements) << elements.error().debug_text();
  EXPECT_EQ(elements->size(), 256u);
  EXPECT_EQ(elements->back(), (DerElement{0x05, 510, 512, 512}));

  // One element more fails the whole call; the list is not cut to 256.
  const Bytes over = nulls(257);
  EXPECT_EQ(read_elements(over, {0, over.size()}).error(),
            InstallerError::template_image("too many DER fields"));
}

TEST(DerElements, AnEmptyRangeIsAnEmptyListAndALoneIdentifierIsTruncated) {
  const Bytes empty_sequence{0x30, 0x00};
  const auto none = read_elements(empty_sequence, {2, 2});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  // The range holds a complete NULL at 2 and a lone identifier at 4; the good element before it
  // does not rescue the result.
  const Bytes trailing_identifier{0x30, 0x03, 0x05, 0x00, 0x04};
  EXPECT_EQ(read_elements(trailing_identifier, {2, 5}).error(),
            InstallerError::template_image("truncated DER length"));
}

}  // namespace
}  // namespace vellumcrest

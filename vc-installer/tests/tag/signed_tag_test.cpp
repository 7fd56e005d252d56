/*
 * Builds PKCS#7 blobs from DER pieces and checks the two stages of finding the tag.
 * read_signed_data opens one blob and returns the elements down to its certificate set;
 * find_signed_tag goes through a list of blobs and their certificates and returns the range of the
 * single tag area. The tests tell apart data that is skipped because it is not a tag from data
 * that is malformed and ends the search. They also fix that the search carries on after a hit,
 * which is what reveals a second tag or later damage.
 */
#include "tag/signed_tag.h"

#include <gtest/gtest.h>

#include <string>

#include "support/der_builder.h"
#include "support/error_printer.h"
#include "vc-installer/tag_layout.h"

namespace vellumcrest {
namespace {

using test::Bytes;
using test::der;
using test::der_sequence;

// The PKCS#7 "data" content type. It serves as the inner content of well-formed blobs and, in the
// outer position, as a wrong type in place of signedData.
const Bytes& data_oid() {
  static const Bytes oid =
      der(der_tag::kObjectIdentifier, Bytes{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01});
  return oid;
}

// Puts the signedData identifier in front and wraps content in [0] as it is, so a test can pass no
// element, a wrong one or two.
Bytes content_info(std::span<const std::uint8_t> content) {
  return der_sequence(
      {der(der_tag::kObjectIdentifier, kSignedDataOid), der(der_tag::kContext0, content)});
}

// Wraps the fields in an otherwise correct envelope, so a refusal comes from the fields
// themselves.
Bytes signed_data_of(std::initializer_list<std::span<const std::uint8_t>> fields) {
  return content_info(der_sequence(fields));
}

InstallerError error(const char* message) { return InstallerError::template_image(message); }

// Runs find_signed_tag over each blob laid one after the other in one buffer.
struct Blobs {
  // Ranges are offsets into image, not pointers, so they stay valid when appending reallocates the
  // buffer.
  Bytes image;
  std::vector<ByteRange> ranges;

  explicit Blobs(std::initializer_list<Bytes> blobs) {
    for (const Bytes& blob : blobs) {
      // Has to come before the append, while image.size() is still the start of this blob.
      ranges.push_back({image.size(), image.size() + blob.size()});
      test::append(image, blob);
    }
  }
  std::expected<ByteRange, InstallerError> find() const { return find_signed_tag(image, ranges); }
};

TEST(SignedData, ReturnsTheEnvelopeDownToTheCertificateSet) {
  const Bytes blob = test::pkcs7({test::certificate({test::plain_extension()})});
  // Zero bytes may follow the blob, as alignment padding does in a certificate table.
  for (std::size_t zeros : {0, 1, 7}) {
    Bytes padded = blob;
    padded.resize(blob.size() + zeros, 0);
    const auto elements = read_signed_data(padded, {0, padded.size()});
    ASSERT_TRUE(elements) << elements.error().debug_text();
    // The element ends where the blob does, so the padding is not counted as part of it.
    EXPECT_EQ(elements->content_info.end, blob.size());
    EXPECT_EQ(elements->explicit_content.tag, der_tag::kContext0);
    EXPECT_EQ(elements->signed_data.tag, der_tag::kSequence);
    EXPECT_EQ(elements->certificates.tag, der_tag::kContext0);
    // The value of the set begins directly with the first certificate.
    EXPECT_EQ(padded[elements->certificates.value_start], der_tag::kSequence);
  }
}

TEST(SignedData, RefusesEveryOtherEnvelope) {
  const Bytes integer = der(der_tag::kInteger, Bytes{1});
  const Bytes set = der(der_tag::kSet, Bytes{});
  const Bytes encapsulated = der_sequence({data_oid()});
  const Bytes certificates = der(der_tag::kContext0, test::certificate({}));
  // Unlike zero padding, a non-zero byte after the blob is refused.
  Bytes trailing_byte = test::pkcs7({});
  trailing_byte.push_back(0x01);
  Bytes as_set = test::pkcs7({});
  // Changes the identifier alone; the length and everything inside stay well-formed.
  as_set[0] = der_tag::kSet;

  // The signed data needs its closing SET too: "four elements" has the certificates in the right
  // place and still fails. In the last case 0x81 0x05 spells a length of 5 in two octets, and the
  // DER reader's own error comes through unchanged.
  const struct {
    const char* name;
    Bytes blob;
    InstallerError expected;
  } cases[] = {
      {"empty entry", {}, error("truncated DER")},
      {"non-zero byte after it", trailing_byte, error("invalid signed-data envelope")},
      {"not a SEQUENCE", as_set, error("invalid signed-data envelope")},
      {"data instead of signedData",
       der_sequence({data_oid(), der(der_tag::kContext0, der_sequence({}))}),
       error("not PKCS#7 signed data")},
      {"no content", der_sequence({der(der_tag::kObjectIdentifier, kSignedDataOid)}),
       error("not PKCS#7 signed data")},
      {"content without [0]",
       der_sequence({der(der_tag::kObjectIdentifier, kSignedDataOid), der_sequence({})}),
       error("not PKCS#7 signed data")},
      {"three elements",
       der_sequence({der(der_tag::kObjectIdentifier, kSignedDataOid),
                     der(der_tag::kContext0, der_sequence({})), set}),
       error("not PKCS#7 signed data")},
      {"[0] holding a SET", content_info(set), error("invalid PKCS#7 content")},
      {"[0] holding two SEQUENCEs",
       content_info(test::concat({der_sequence({}), der_sequence({})})),
       error("invalid PKCS#7 content")},
      {"[0] empty", content_info({}), error("invalid PKCS#7 content")},
      {"four elements", signed_data_of({integer, set, encapsulated, certificates}),
       error("missing PKCS#7 certificates")},
      {"no certificate set", signed_data_of({integer, set, encapsulated, set, set}),
       error("missing PKCS#7 certificates")},
      {"fields out of order", signed_data_of({set, integer, encapsulated, certificates, set}),
       error("missing PKCS#7 certificates")},
      {"broken length inside", der_sequence({Bytes{0x06, 0x81, 0x05, 1, 2, 3, 4, 5}}),
       error("non-minimal DER length")},
  };
  for (const auto& c : cases) {
    const auto elements = read_signed_data(c.blob, {0, c.blob.size()});
    ASSERT_FALSE(elements) << c.name;
    EXPECT_EQ(elements.error(), c.expected) << c.name;
  }
}

TEST(SignedTag, FindsTheTagAreaOfTheOneTagCertificate) {
  const Bytes area = test::tag_area("profile");
  // The tag sits in the middle certificate, so the search has to pass one without a tag and then
  // still accept one that has no extensions.
  const Bytes blob = test::pkcs7({
      test::certificate({test::plain_extension()}),
      test::certificate({test::plain_extension(), test::tag_extension(area)}),
      test::certificate({}),
  });
  // The blob in front has no tag and shifts the second one, so a range counted from the blob's own
  // start would fail the comparison below.
  const Blobs blobs{test::pkcs7({test::certificate({})}), blob};
  const auto tag = blobs.find();
  ASSERT_TRUE(tag) << tag.error().debug_text();
  EXPECT_EQ(tag->size(), tag_layout::kTagAreaSize);
  EXPECT_TRUE(std::equal(area.begin(), area.end(),
                         blobs.image.begin() + static_cast<std::ptrdiff_t>(tag->start)));
}

TEST(SignedTag, TakesTheFirstMatchOfACertificateAndLooksAtEveryExtensionsBlock) {
  const Bytes first = test::tag_area("first");
  const Bytes second = test::tag_area("second");
  // Two tags within one certificate are not ambiguous, unlike tags in two certificates. The
  // trailing OCTET STRING, which is no extension, does not disturb the result either.
  const Blobs two_in_one{test::pkcs7({test::certificate(
      {test::tag_extension(first), test::tag_extension(second), Bytes{0x04, 0x01, 0x05}})})};
  const auto tag = two_in_one.find();
  ASSERT_TRUE(tag) << tag.error().debug_text();
  // The first profile byte tells which area was returned: 'f' for "first", 's' for "second".
  EXPECT_EQ(two_in_one.image[tag->start + tag_layout::kProfileOffset], 'f');

  // An empty extensions block must not end the search of the certificate; the tag is in the block
  // after it.
  const Bytes empty_block = der(der_tag::kContext3, der_sequence({}));
  const Bytes tag_block = der(der_tag::kContext3, der_sequence({test::tag_extension(second)}));
  const Blobs second_block{
      test::pkcs7({test::certificate_with_tbs(test::concat({empty_block, tag_block}))})};
  const auto later = second_block.find();
  ASSERT_TRUE(later) << later.error().debug_text();
  EXPECT_EQ(second_block.image[later->start + tag_layout::kProfileOffset], 's');
}

TEST(SignedTag, IgnoresExtensionsThatAreAlmostTheTag) {
  // The areas and extensions built here are well-formed DER that misses the tag by a detail. They
  // have to be passed over, giving the same error as an installer with no tag, not a parse error.
  Bytes wrong_magic = test::tag_area();
  wrong_magic[0] = 'v';
  Bytes reserved_set = test::tag_area();
  reserved_set[tag_layout::kReservedOffset] = 0x01;
  // A tag extension is a 4-byte SEQUENCE header, the identifier (bytes 4 to 16), then the value.
  Bytes other_oid = test::tag_extension(test::tag_area());
  // Flips the lowest bit in the last identifier byte, which leaves all lengths intact.
  other_oid[16] ^= 0x01;
  Bytes value_not_octet_string = test::tag_extension(test::tag_area());
  // Byte 17 follows the identifier and is the tag of the value.
  value_not_octet_string[17] = der_tag::kSet;

  // Two of these have a correct start but an area one byte too short or one too long: the size
  // must match exactly.
  const Bytes extensions[] = {
      test::tag_extension(test::tag_area(), true),
      test::tag_extension(Bytes(tag_layout::kTagAreaSize - 1, 0)),
      test::tag_extension(test::concat({test::tag_area(), Bytes{0}})),
      test::tag_extension(wrong_magic),
      test::tag_extension(reserved_set),
      other_oid,
      value_not_octet_string,
  };
  for (const Bytes& extension : extensions) {
    const Blobs blobs{test::pkcs7({test::certificate({extension})})};
    // Prints the first 24 bytes, enough to cover the header, the identifier and the start of the
    // value.
    EXPECT_EQ(blobs.find().error(), error("no Vellumcrest tag; use a prepared installer template"))
        << testing::PrintToString(Bytes(extension.begin(), extension.begin() + 24));
  }
  // The near misses really differ from a tag extension in one place only.
  const Bytes real = test::tag_extension(test::tag_area());
  EXPECT_EQ(std::mismatch(real.begin(), real.end(), other_oid.begin()).first - real.begin(), 16);
}

TEST(SignedTag, ASecondTagCertificateIsAmbiguous) {
  // The same certificate is used twice, so even identical copies count as two tags; they are not
  // merged.
  const Bytes tag_certificate = test::certificate({test::tag_extension(test::tag_area())});
  const Blobs one_blob{test::pkcs7({tag_certificate, tag_certificate})};
  EXPECT_EQ(one_blob.find().error(), error("ambiguous installer tags"));
  // The count runs across blobs and does not start again with the next one.
  const Blobs two_blobs{test::pkcs7({tag_certificate}), test::pkcs7({tag_certificate})};
  EXPECT_EQ(two_blobs.find().error(), error("ambiguous installer tags"));
}

TEST(SignedTag, AMalformedCertificateEndsTheSearchEvenAfterTheTag) {
  const Bytes tag_certificate = test::certificate({test::tag_extension(test::tag_area())});
  // The extensions block may hold a single SEQUENCE; here it gets two, both valid by themselves.
  const Bytes two_blocks = test::certificate_with_tbs(
      der(der_tag::kContext3, test::concat({der_sequence({}), der_sequence({})})));
  // These break the certificate at successive depths: the certificate, its body, the extensions
  // block, and an element within an extension. In the last one the outer SEQUENCE is correct, but
  // the OCTET STRING in it claims 5 bytes where none are left.
  const struct {
    const char* name;
    Bytes certificate;
    InstallerError expected;
  } cases[] = {
      {"certificate not a SEQUENCE", der(der_tag::kSet, Bytes{}),
       error("invalid X.509 certificate")},
      {"empty certificate", der_sequence({}), error("invalid X.509 body")},
      {"body not a SEQUENCE", der_sequence({der(der_tag::kSet, Bytes{})}),
       error("invalid X.509 body")},
      {"[3] holding two elements", two_blocks, error("invalid X.509 extensions")},
      {"[3] holding a SET",
       test::certificate_with_tbs(der(der_tag::kContext3, der(der_tag::kSet, Bytes{}))),
       error("invalid X.509 extensions")},
      {"extension with a broken element", test::certificate({Bytes{0x30, 0x02, 0x04, 0x05}}),
       error("DER value out of bounds")},
  };
  for (const auto& c : cases) {
    // The order matters: with the tag first, a search that returned on its first hit would succeed
    // and miss the damage.
    const Blobs blobs{test::pkcs7({tag_certificate, c.certificate})};
    EXPECT_EQ(blobs.find().error(), c.expected) << c.name;
    // The same holds across blobs, so a later blob is still read after the tag has been found.
    const Blobs later_blob{test::pkcs7({tag_certificate}), test::pkcs7({c.certificate})};
    EXPECT_EQ(later_blob.find().error(), c.expected) << c.name;
  }
}

TEST(SignedTag, NoTagAnywhereIsTheTemplateMessage) {
  // Covers a blob built with no certificates and one whose certificate has just an ordinary
  // extension. Both are well-formed, so the search reaches the end and reports the missing tag.
  const Blobs blobs{test::pkcs7({}), test::pkcs7({test::certificate({test::plain_extension()})})};
  EXPECT_EQ(blobs.find().error(), error("no Vellumcrest tag; use a prepared installer template"));
}

}  // namespace
}  // namespace vellumcrest

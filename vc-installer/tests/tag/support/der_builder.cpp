/*
 * Builds nested DER from the inside out: der() puts a tag and length before bytes that are already
 * encoded, and the other functions join such elements into extensions, certificates and a PKCS#7
 * message. Because lengths are computed from finished content, an inner element must be complete
 * before it is wrapped. Fields of no interest to the tests are empty or tiny placeholders.
 */
#include "support/der_builder.h"

#include "tag/der.h"
#include "tag/signed_tag.h"

namespace vellumcrest::test {
namespace {

Bytes all_of(const std::vector<Bytes>& elements) {
  Bytes result;
  for (const Bytes& element : elements) append(result, element);
  return result;
}

const Bytes& small_integer() {
  static const Bytes value = der(der_tag::kInteger, Bytes{0x01});
  return value;
}

}  // namespace

// Below 128 bytes the length is a single byte. Longer values get a count byte with the top bit
// set, then the length in big-endian order: 300 is 0x12C, so the bytes are 82 01 2C.
Bytes der(std::uint8_t tag, std::span<const std::uint8_t> value) {
  Bytes element{tag};
  const std::size_t length = value.size();
  if (length < 0x80) {
    element.push_back(static_cast<std::uint8_t>(length));
  } else {
    Bytes octets;
    for (std::size_t rest = length; rest != 0; rest >>= 8) {
      // Inserting at the front turns the low-byte-first loop into big-endian order without leading
      // zero bytes.
      octets.insert(octets.begin(), static_cast<std::uint8_t>(rest));
    }
    element.push_back(static_cast<std::uint8_t>(0x80 | octets.size()));
    append(element, octets);
  }
  append(element, value);
  return element;
}

Bytes der_sequence(std::initializer_list<std::span<const std::uint8_t>> elements) {
  return der(der_tag::kSequence, concat(elements));
}

Bytes tag_extension(std::span<const std::uint8_t> area, bool critical) {
  const Bytes oid = der(der_tag::kObjectIdentifier, kInstallerTagOid);
  const Bytes value = der(der_tag::kOctetString, area);
  // The critical flag is a BOOLEAN between identifier and value, with 0xFF for true. DER omits a
  // default value, so a non-critical extension has no flag at all.
  if (critical) return der_sequence({oid, der(0x01, Bytes{0xFF}), value});
  return der_sequence({oid, value});
}

Bytes plain_extension() {
  const Bytes basic_constraints{0x55, 0x1D, 0x13};
  return der_sequence({der(der_tag::kObjectIdentifier, basic_constraints),
                       der(der_tag::kOctetString, der_sequence({}))});
}

Bytes certificate_with_tbs(std::span<const std::uint8_t> tbs_tail) {
  const Bytes version = der(der_tag::kContext0, small_integer());
  // The tail is spliced in as it is, so it must already be a run of complete elements. The integer
  // before it takes the serial number's place.
  const Bytes tbs = der_sequence({version, small_integer(), tbs_tail});
  const Bytes algorithm = der_sequence({der(der_tag::kObjectIdentifier, Bytes{0x2A, 0x03})});
  // A BIT STRING starts with the number of unused bits, here zero.
  const Bytes signature = der(0x03, Bytes{0x00, 0x5A});
  return der_sequence({tbs, algorithm, signature});
}

Bytes certificate(const std::vector<Bytes>& extensions) {
  const Bytes name = der_sequence({});
  const Bytes block = der(der_tag::kContext3, der(der_tag::kSequence, all_of(extensions)));
  // The empty sequences stand between the serial number and the extensions, so the [3] block is
  // not the first element of the tail.
  return certificate_with_tbs(concat({name, name, block}));
}

Bytes pkcs7(const std::vector<Bytes>& certificates) {
  const Bytes data_oid{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};
  const Bytes signed_data = der_sequence({
      small_integer(),
      der(der_tag::kSet, Bytes{}),
      der_sequence({der(der_tag::kObjectIdentifier, data_oid)}),
      der(der_tag::kContext0, all_of(certificates)),
      der(der_tag::kSet, Bytes{}),
  });
  return der_sequence(
      {der(der_tag::kObjectIdentifier, kSignedDataOid), der(der_tag::kContext0, signed_data)});
}

}  // namespace vellumcrest::test

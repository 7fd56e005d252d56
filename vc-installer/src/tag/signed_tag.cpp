/*
 * Descends through nested DER from each certificate table entry to its certificate set, then
 * through each certificate to its extensions, looking for the one that carries the tag area. Each
 * level reads the elements of its parent's value range and checks their tags before going deeper.
 * Results have three states: an error stops the search, an empty optional means no tag here, and a
 * range is the tag area's position in the image. The search goes on after a match, because a
 * second tagged certificate makes the result ambiguous.
 */
#include "tag/signed_tag.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "tag_header.h"
#include "vc-installer/tag_layout.h"

namespace vellumcrest {
namespace {

using Elements = std::vector<DerElement>;

std::unexpected<InstallerError> fail(const char* message) {
  return std::unexpected(InstallerError::template_image(message));
}

// Compares the lengths too, so a value that merely begins with the given bytes does not match.
bool value_equals(ImageBytes image, const DerElement& element,
                  std::span<const std::uint8_t> bytes) {
  const ByteRange value = element.value();
  return std::equal(image.begin() + value.start, image.begin() + value.end, bytes.begin(),
                    bytes.end());
}

// Matches a prefix: elements after the listed tags are allowed and left unchecked.
bool has_tags(const Elements& elements, std::initializer_list<std::uint8_t> tags) {
  return elements.size() >= tags.size() &&
         std::equal(tags.begin(), tags.end(), elements.begin(),
                    [](std::uint8_t tag, const DerElement& element) { return element.tag == tag; });
}

// The size test comes first because subspan needs the whole tag area to lie within the value.
bool is_tag_area(ImageBytes image, const DerElement& value) {
  return value.tag == der_tag::kOctetString &&
         value.end - value.value_start == tag_layout::kTagAreaSize &&
         has_tag_header(image.subspan(value.value_start, tag_layout::kTagAreaSize));
}

// The tag area, if this extension is the installer tag extension: exactly the extension's
// identifier and a well-formed tag area. A critical flag makes three elements, so never a match.
std::expected<std::optional<ByteRange>, InstallerError> extension_tag(ImageBytes image,
                                                                      const DerElement& extension) {
  auto fields = read_elements(image, extension.value());
  if (!fields) return std::unexpected(fields.error());
  // A mismatch is not an error, since certificates carry other extensions as well. Only an
  // extension whose fields cannot be read as DER fails the walk.
  if (fields->size() != 2 || (*fields)[0].tag != der_tag::kObjectIdentifier ||
      !value_equals(image, (*fields)[0], kInstallerTagOid) || !is_tag_area(image, (*fields)[1])) {
    return std::nullopt;
  }
  return (*fields)[1].value();
}

// The tag area of one certificate: the first matching extension of its first extensions block
// that has one.
std::expected<std::optional<ByteRange>, InstallerError> certificate_tag(
    ImageBytes image, const DerElement& certificate) {
  if (certificate.tag != der_tag::kSequence) return fail("invalid X.509 certificate");
  auto body = read_elements(image, certificate.value());
  if (!body) return std::unexpected(body.error());
  // The first element of a certificate is its to-be-signed part, which holds the extensions; the
  // signature algorithm and signature after it are not examined.
  if (body->empty() || body->front().tag != der_tag::kSequence) return fail("invalid X.509 body");

  auto tbs_fields = read_elements(image, body->front().value());
  if (!tbs_fields) return std::unexpected(tbs_fields.error());
  for (const DerElement& field : *tbs_fields) {
    // Extensions sit in the field tagged [3], which wraps exactly one SEQUENCE. A certificate
    // without that field has no tag and is not an error.
    if (field.tag != der_tag::kContext3) continue;
    auto wrapper = read_elements(image, field.value());
    if (!wrapper) return std::unexpected(wrapper.error());
    if (wrapper->size() != 1 || wrapper->front().tag != der_tag::kSequence) {
      return fail("invalid X.509 extensions");
    }
    auto extensions = read_elements(image, wrapper->front().value());
    if (!extensions) return std::unexpected(extensions.error());
    for (const DerElement& extension : *extensions) {
      auto tag = extension_tag(image, extension);
      // Returns on an error or on a found tag; just the empty optional moves on to the next
      // extension.
      if (!tag || *tag) return tag;
    }
  }
  return std::nullopt;
}

}  // namespace

std::expected<SignedDataElements, InstallerError> read_signed_data(ImageBytes image,
                                                                   ByteRange content) {
  auto content_info = read_element(image, content.start, content.end);
  if (!content_info) return std::unexpected(content_info.error());
  // Clamped the same way read_element clamps its limit, so content_info->end cannot lie past it
  // and the range tested for zeros is valid.
  const std::size_t trailer_end = std::min(content.end, image.size());
  if (content_info->tag != der_tag::kSequence ||
      !std::all_of(image.begin() + content_info->end, image.begin() + trailer_end,
                   [](std::uint8_t byte) { return byte == 0; })) {
    return fail("invalid signed-data envelope");
  }

  auto outer = read_elements(image, content_info->value());
  if (!outer) return std::unexpected(outer.error());
  if (outer->size() != 2 || (*outer)[0].tag != der_tag::kObjectIdentifier ||
      !value_equals(image, (*outer)[0], kSignedDataOid) || (*outer)[1].tag != der_tag::kContext0) {
    return fail("not PKCS#7 signed data");
  }

  auto content_elements = read_elements(image, (*outer)[1].value());
  if (!content_elements) return std::unexpected(content_elements.error());
  if (content_elements->size() != 1 || content_elements->front().tag != der_tag::kSequence) {
    return fail("invalid PKCS#7 content");
  }

  auto signed_fields = read_elements(image, content_elements->front().value());
  if (!signed_fields) return std::unexpected(signed_fields.error());
  // SignedData starts with version, digest algorithms, content info and the optional [0]
  // certificates, and ends with the signer infos. Requiring five fields with [0] in fourth place
  // therefore rejects a signature without certificates, and makes index 3 below valid.
  if (signed_fields->size() < 5 ||
      !has_tags(*signed_fields,
                {der_tag::kInteger, der_tag::kSet, der_tag::kSequence, der_tag::kContext0})) {
    return fail("missing PKCS#7 certificates");
  }
  return SignedDataElements{.content_info = *content_info,
                            .explicit_content = (*outer)[1],
                            .signed_data = content_elements->front(),
                            .certificates = (*signed_fields)[3]};
}

std::expected<ByteRange, InstallerError> find_signed_tag(ImageBytes image,
                                                         std::span<const ByteRange> blobs) {
  std::optional<ByteRange> found;
  for (const ByteRange& blob : blobs) {
    auto signed_data = read_signed_data(image, blob);
    if (!signed_data) return std::unexpected(signed_data.error());
    auto certificates = read_elements(image, signed_data->certificates.value());
    if (!certificates) return std::unexpected(certificates.error());
    for (const DerElement& certificate : *certificates) {
      auto tag = certificate_tag(image, certificate);
      if (!tag) return std::unexpected(tag.error());
      if (!*tag) continue;
      // Raised even if both tag areas hold the same bytes, as the contents are not compared.
      // Certificates after the first match are still parsed, so a malformed one there fails the
      // call too.
      if (found) return fail("ambiguous installer tags");
      found = **tag;
    }
  }
  // Also the outcome for an empty list of blobs, or when the signatures are well formed but no
  // certificate has the tag extension.
  if (!found) return fail("no Vellumcrest tag; use a prepared installer template");
  return *found;
}

}  // namespace vellumcrest

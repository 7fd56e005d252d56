// A real Authenticode-signed template, made with openssl and osslsigncode: the tag certificate
// carries the installer tag extension and is added to the signature's certificate set.

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "support/command.h"
#include "support/error_printer.h"
#include "support/pe_builder.h"
#include "support/temp_dir.h"
#include "tag/pe_layout.h"
#include "vc-installer/tag.h"
#include "vc-installer/tag_layout.h"

namespace vellumcrest {
namespace {

using test::Bytes;
using test::quoted;
namespace layout = tag_layout;

// Compact JSON without spaces, with an https agent URL and a token, so the stamping test can look
// for both in what the program shows.
constexpr std::string_view kProfileJson =
    R"({"format":1,"agent":"vector","mode":"enroll","agent_url":"https://vc.example.com/agents",)"
    R"("enrollment_token":"vce_0123456789abcdef"})";

// Writes two lower-case digits per byte, high half first, so 0x5A becomes "5a". The extension file
// needs the tag area in this form after "DER:".
std::string hex_of(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
  return text;
}

void write_text(const std::filesystem::path& path, std::string_view text) {
  test::write_file(path, test::bytes_of(text));
}

// The key generation and signing run once for the whole suite, and the tests share the files
// through dir_. Tests must leave signed.exe as it is; the stamping test therefore writes its
// result to configured.exe.
class SignedTemplate : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::TempDir();
    const test::TempDir& dir = *dir_;
    // A plain image without an unsigned tag block, so the only tag area in the signed file comes
    // from the certificate.
    test::write_file(dir / "template.exe", test::build_pe());
    write_text(
        dir / "signer.ext",
        "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=codeSigning\n");
    // DER: gives the extension value's content bytes, so the OCTET STRING is the tag area.
    write_text(dir / "tag.ext", "basicConstraints=CA:FALSE\n1.3.6.1.4.1.11129.2.1.999=DER:" +
                                    hex_of(test::tag_area()) + "\n");
    const std::string openssl = VC_OPENSSL;
    const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    // Each command gets a shell of its own, so the change of directory has to stand before every
    // step. The steps can then use bare file names.
    const std::string in = "cd " + quoted(dir.path()) + " && ";
    // Order matters: the CA key and certificate come first because both later certificates are
    // issued with them, and signing comes last because it needs signer.pem, signer.key and
    // tag.pem. The tag certificate's key never signs the image; -ac merely adds the certificate to
    // the set.
    const std::string steps[] = {
        openssl + " req -x509" + key + " -keyout ca.key -out ca.pem -subj /CN=Test-CA -days 2" +
            " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=keyCertSign",
        openssl + " req" + key + " -keyout signer.key -out signer.csr -subj /CN=Test-Signer",
        openssl + " x509 -req -in signer.csr -CA ca.pem -CAkey ca.key -set_serial 2 -days 2" +
            " -extfile signer.ext -out signer.pem",
        openssl + " req" + key + " -keyout tag.key -out tag.csr -subj /CN=Installer-Tag",
        openssl + " x509 -req -in tag.csr -CA ca.pem -CAkey ca.key -set_serial 3 -days 2" +
            " -extfile tag.ext -out tag.pem",
        std::string(VC_OSSLSIGNCODE) + " sign -certs signer.pem -key signer.key -ac tag.pem" +
            " -h sha256 -in template.exe -out signed.exe",
    };
    for (const std::string& step : steps) {
      const auto result = test::run_command(in + step);
      // A fatal failure leaves the setup at the first step that fails, with that step's output,
      // because later steps need its files.
      ASSERT_EQ(result.exit_code, 0) << step << "\n" << result.output;
    }
    write_text(dir / "profile.json", kProfileJson);
  }
  static void TearDownTestSuite() {
    // The directory is held by a raw pointer, so it is deleted here, which also removes the
    // generated keys and images.
    delete dir_;
    dir_ = nullptr;
  }

  static test::CommandResult vc_tag(const std::string& args) {
    // The arguments go into a shell command line unchanged, so file names have to pass through
    // path(), which quotes them.
    return test::run_command(std::string(VC_TAG_PROGRAM) + " " + args);
  }
  static std::string path(std::string_view name) { return quoted(*dir_ / name); }

  // The digest osslsigncode finds in the signature and the one it computes from the file.
  static void expect_matching_digest(const std::string& file) {
    // The CA made in the setup is passed as the trust anchor, since no system store knows it.
    const auto result = test::run_command(std::string(VC_OSSLSIGNCODE) + " verify -CAfile " +
                                          path("ca.pem") + " -in " + path(file));
    EXPECT_EQ(result.exit_code, 0) << result.output;
    std::smatch current;
    std::smatch calculated;
    // The match results point into result.output, which must outlive them. A failed assertion here
    // leaves only this helper; the calling test goes on.
    ASSERT_TRUE(std::regex_search(result.output, current,
                                  std::regex("Current message digest *: *([0-9A-F]+)")))
        << result.output;
    ASSERT_TRUE(std::regex_search(result.output, calculated,
                                  std::regex("Calculated message digest *: *([0-9A-F]+)")))
        << result.output;
    // Authenticode leaves the certificate table out of the file digest, so a change to the tag
    // inside the table must keep both values equal.
    EXPECT_EQ(current[1].str(), calculated[1].str()) << result.output;
  }

  static inline test::TempDir* dir_ = nullptr;
};

TEST_F(SignedTemplate, TheTagAreaIsTheExtensionValueInsideTheCertificateTable) {
  const Bytes image = test::read_file(*dir_ / "signed.exe");
  const auto pe = read_pe_layout(image);
  ASSERT_TRUE(pe) << pe.error().debug_text();
  ASSERT_TRUE(pe->certificate_table);
  const auto tag = find_tag(image);
  ASSERT_TRUE(tag) << tag.error().debug_text();
  // Both bounds are strict: the table's entry header and the DER around the extension come before
  // the area, and the rest of the certificate and signature data comes after it.
  EXPECT_GT(tag->start, pe->certificate_table->start);
  EXPECT_LT(tag->end, pe->certificate_table->end);
  const Bytes area = test::tag_area();
  EXPECT_TRUE(std::equal(area.begin(), area.end(),
                         image.begin() + static_cast<std::ptrdiff_t>(tag->start)));
  // The signed tag area has a profile length of zero, which reads as a template that was not
  // configured, not as a missing tag.
  EXPECT_EQ(read_profile(image).error(),
            InstallerError::template_image(
                "installer is not configured; download it from the enrollment dialog"));
  expect_matching_digest("signed.exe");
}

TEST_F(SignedTemplate, StampingAndClearingChangeOnlyTheOctetStringAndKeepTheDigest) {
  const auto stamp = vc_tag("stamp " + path("signed.exe") + " --profile " + path("profile.json") +
                            " -o " + path("configured.exe"));
  ASSERT_EQ(stamp.exit_code, 0) << stamp.output;
  const Bytes original = test::read_file(*dir_ / "signed.exe");
  const Bytes configured = test::read_file(*dir_ / "configured.exe");
  // Equal sizes are needed before the loop below may index both images with the same offset.
  ASSERT_EQ(configured.size(), original.size());
  // The certificate table must keep its place and size too, as stamping overwrites bytes and moves
  // nothing.
  EXPECT_EQ(read_pe_layout(configured), read_pe_layout(original));
  const auto tag = find_tag(original);
  ASSERT_TRUE(tag);
  for (std::size_t i = 0; i < original.size(); ++i) {
    if (configured[i] != original[i]) {
      // Changes may begin at the length field, so the magic and the reserved byte before it must
      // stay the same. The end of the tag is exclusive.
      ASSERT_GE(i, tag->start + layout::kProfileLengthOffset) << i;
      ASSERT_LT(i, tag->end) << i;
    }
  }
  // Without this check, a stamp that changed nothing would pass the loop above.
  EXPECT_NE(configured, original);

  const auto show = vc_tag("show " + path("configured.exe"));
  EXPECT_EQ(show.exit_code, 0) << show.output;
  EXPECT_NE(show.output.find("agent_url: https://vc.example.com/agents\n"), std::string::npos)
      << show.output;
  // The token is shown by its prefix and eight asterisks, so its real characters must not stand in
  // this line.
  EXPECT_NE(show.output.find("enrollment_token: vce_********\n"), std::string::npos) << show.output;
  expect_matching_digest("configured.exe");

  // No output file is given, and the read below expects the result in configured.exe itself.
  const auto clear = vc_tag("clear " + path("configured.exe"));
  ASSERT_EQ(clear.exit_code, 0) << clear.output;
  // The original area holds zeros from the length field on, so clearing has to give back the
  // signed file byte for byte.
  EXPECT_EQ(test::read_file(*dir_ / "configured.exe"), original);
}

}  // namespace
}  // namespace vellumcrest

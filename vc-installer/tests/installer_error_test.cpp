/*
 * Checks the two text forms of profile and template errors, and how the errors compare.
 */
#include "vc-installer/installer_error.h"

#include <gtest/gtest.h>

namespace vellumcrest {
namespace {

TEST(InstallerError, TextAndDebugForms) {
  const auto profile = InstallerError::profile("invalid enrollment token");
  EXPECT_EQ(profile.text(), "invalid enrollment token");
  EXPECT_EQ(profile.debug_text(), "Profile(\"invalid enrollment token\")");

  const auto image = InstallerError::template_image("not a Windows executable");
  // Only the plain text of a template error gets a prefix; its debug form holds the bare message.
  EXPECT_EQ(image.text(), "installer template: not a Windows executable");
  EXPECT_EQ(image.debug_text(), "Template(\"not a Windows executable\")");

  // The messages are equal, so the kind must count in the comparison.
  EXPECT_NE(profile, InstallerError::template_image("invalid enrollment token"));
  EXPECT_EQ(image, InstallerError::template_image("not a Windows executable"));
}

}  // namespace
}  // namespace vellumcrest

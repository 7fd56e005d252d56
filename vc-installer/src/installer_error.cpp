/*
 * Builds the two texts of an error from its variant and fixed message: one for users, one naming
 * the variant for logs.
 */
#include "vc-installer/installer_error.h"

namespace vellumcrest {

std::string InstallerError::text() const {
  std::string text = variant_ == Variant::Template ? "installer template: " : "";
  text += message();
  return text;
}

std::string InstallerError::debug_text() const {
  std::string text = variant_ == Variant::Template ? "Template(\"" : "Profile(\"";
  text += message();
  text += "\")";
  return text;
}

}  // namespace vellumcrest

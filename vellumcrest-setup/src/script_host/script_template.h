#pragma once

#include <string>
#include <string_view>

namespace vellumcrest {

// The build constants that the install script template refers to by placeholder name.
struct ScriptConstants {
  std::string_view payload_catalog;    // __PAYLOADS__
  std::string_view architecture;       // __ARCH__, the Windows architecture name
  std::string_view triple_architecture;  // __TRIPLE_ARCH__, from the target triple
  std::string_view version;            // __VERSION__, without the build suffix
};

// This build's constants; none of them holds a single quote, because the template places each
// inside a single-quoted PowerShell string.
ScriptConstants build_script_constants();

// Replaces the four placeholders in a fixed order, each step scanning the previous step's
// result, so a value inserted early is seen by the later steps. Nothing is escaped.
std::string fill_script_template(std::string_view template_text, const ScriptConstants& constants);

// The embedded template filled with this build's constants.
std::string fill_script();

}  // namespace vellumcrest

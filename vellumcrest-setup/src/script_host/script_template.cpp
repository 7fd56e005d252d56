#include "script_host/script_template.h"

#include "base/version.h"
#include "script_host/embedded_script.h"

namespace vellumcrest {
namespace {

#if defined(__x86_64__) || defined(_M_X64)
constexpr std::string_view kArchitecture = "amd64";
constexpr std::string_view kTripleArchitecture = "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
constexpr std::string_view kArchitecture = "arm64";
constexpr std::string_view kTripleArchitecture = "aarch64";
#else
#error "no Windows architecture name for this processor"
#endif

// The version text of the command line carries the build in parentheses after a space.
constexpr std::string_view kScriptVersion = kProgramVersion.substr(0, kProgramVersion.find(' '));

std::string replace_all(std::string_view text, std::string_view name, std::string_view value) {
  std::string result;
  result.reserve(text.size());
  std::size_t start = 0;
  for (std::size_t found = text.find(name); found != std::string_view::npos;
       found = text.find(name, start)) {
    result.append(text, start, found - start);
    result.append(value);
    start = found + name.size();
  }
  result.append(text, start);
  return result;
}

}  // namespace

ScriptConstants build_script_constants() {
  return {payload_catalog_text(), kArchitecture, kTripleArchitecture, kScriptVersion};
}

std::string fill_script_template(std::string_view template_text, const ScriptConstants& constants) {
  std::string text = replace_all(template_text, "__PAYLOADS__", constants.payload_catalog);
  text = replace_all(text, "__ARCH__", constants.architecture);
  text = replace_all(text, "__TRIPLE_ARCH__", constants.triple_architecture);
  return replace_all(text, "__VERSION__", constants.version);
}

std::string fill_script() {
  return fill_script_template(install_script_template(), build_script_constants());
}

}  // namespace vellumcrest

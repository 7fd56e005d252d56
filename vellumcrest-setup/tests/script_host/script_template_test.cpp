#include "script_host/script_template.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "script_host/embedded_script.h"

namespace vellumcrest {
namespace {

const ScriptConstants kConstants{"{\"payloads\": []}", "amd64", "x86_64", "1.0.0-rc.9"};

struct FillCase {
  const char* name;
  std::string_view template_text;
  std::string_view filled;
};

class FillScriptTemplate : public testing::TestWithParam<FillCase> {};

TEST_P(FillScriptTemplate, ReplacesEveryPlaceholderVerbatim) {
  EXPECT_EQ(fill_script_template(GetParam().template_text, kConstants), GetParam().filled);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FillScriptTemplate,
    testing::Values(
        FillCase{"AllFourInQuotes",
                 "$c = '__PAYLOADS__'\n$a = '__ARCH__'\n$t = '__TRIPLE_ARCH__'\n$v = '__VERSION__'\n",
                 "$c = '{\"payloads\": []}'\n$a = 'amd64'\n$t = 'x86_64'\n$v = '1.0.0-rc.9'\n"},
        FillCase{"EveryOccurrence", "'__ARCH__' '__ARCH__'__ARCH__", "'amd64' 'amd64'amd64"},
        FillCase{"TripleArchIsNotArch", "__TRIPLE_ARCH____ARCH__", "x86_64amd64"},
        FillCase{"NoPlaceholder", "param($inputData)\n# Grüße \\ \"x\"\n", "param($inputData)\n# Grüße \\ \"x\"\n"},
        FillCase{"NearMisses", "__ARCH_ _ARCH__ __arch__ __PAYLOAD__", "__ARCH_ _ARCH__ __arch__ __PAYLOAD__"},
        FillCase{"Empty", "", ""}),
    [](const testing::TestParamInfo<FillCase>& test_case) { return test_case.param.name; });

TEST(FillScriptTemplate, LaterStepsSeeWhatEarlierStepsInserted) {
  // The catalog goes in first, so placeholder names inside it are replaced by later steps, while
  // a value is never scanned by the step that inserted it.
  const ScriptConstants constants{"[__ARCH__ __VERSION__ __PAYLOADS__]", "__ARCH__-x", "t", "v"};
  EXPECT_EQ(fill_script_template("'__PAYLOADS__'", constants), "'[__ARCH__-x v __PAYLOADS__]'");
}

TEST(FillScript, LeavesNoPlaceholderAndCarriesTheCatalogVerbatim) {
  const std::string filled = fill_script();
  for (const char* name : {"__PAYLOADS__", "__ARCH__", "__TRIPLE_ARCH__", "__VERSION__"}) {
    EXPECT_THAT(filled, testing::Not(testing::HasSubstr(name)));
  }
  if (install_script_template().find("__PAYLOADS__") != std::string_view::npos) {
    EXPECT_THAT(filled, testing::HasSubstr(std::string(payload_catalog_text())));
  }
}

TEST(BuildScriptConstants, ThisBuildsValuesHoldNoSingleQuote) {
  const ScriptConstants constants = build_script_constants();
  EXPECT_EQ(constants.version, "1.0.0-rc.9");
  EXPECT_EQ(constants.payload_catalog, payload_catalog_text());
#if defined(__x86_64__) || defined(_M_X64)
  EXPECT_EQ(constants.architecture, "amd64");
  EXPECT_EQ(constants.triple_architecture, "x86_64");
#endif
  for (std::string_view value : {constants.payload_catalog, constants.architecture,
                                 constants.triple_architecture, constants.version}) {
    EXPECT_EQ(value.find('\''), std::string_view::npos) << value;
  }
}

}  // namespace
}  // namespace vellumcrest

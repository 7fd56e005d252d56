// NFC against the Unicode Character Database's own conformance file, NormalizationTest.txt:
// for each line c1;c2;c3;c4;c5, NFC(c1) = NFC(c2) = NFC(c3) = c2 and NFC(c4) = NFC(c5) = c4.

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nfc.h"
#include "utf8.h"

namespace vellumcrest::url {
namespace {

// Reads hex code points separated by whitespace: "0044 0307" gives two of them.
std::u32string parse_column(const std::string& column) {
  std::u32string out;
  std::istringstream words(column);
  std::string hex;
  while (words >> hex) out.push_back(static_cast<char32_t>(std::stoul(hex, nullptr, 16)));
  return out;
}

TEST(NfcConformance, NormalizationTestFile) {
  std::ifstream file(VC_NORMALIZATION_TEST, std::ios::binary);
  ASSERT_TRUE(file) << "cannot open " << VC_NORMALIZATION_TEST;
  std::string line;
  int checked = 0;
  int failures = 0;
  while (std::getline(file, line)) {
    // Lines starting with "#" are comments and those with "@" are part headings, so neither holds
    // a case.
    if (line.empty() || line[0] == '#' || line[0] == '@') continue;
    std::vector<std::u32string> columns;
    std::istringstream fields(line);
    std::string field;
    // Stops after five fields, which leaves the comment at the end of the line unread.
    for (int i = 0; i < 5 && std::getline(fields, field, ';'); ++i) columns.push_back(parse_column(field));
    // The indexing below needs all five columns.
    ASSERT_EQ(columns.size(), 5u) << line;
    const bool ok = to_nfc(columns[0]) == columns[1] && to_nfc(columns[1]) == columns[1] &&
                    to_nfc(columns[2]) == columns[1] && to_nfc(columns[3]) == columns[3] &&
                    to_nfc(columns[4]) == columns[3];
    // Every failure is counted, but only the first 20 lines are printed, so that a broad breakage
    // stays readable.
    if (!ok && ++failures <= 20) ADD_FAILURE() << line;
    ++checked;
  }
  EXPECT_EQ(failures, 0);
  // An empty or cut-off file would otherwise pass with no failures.
  EXPECT_GT(checked, 18000);
}

}  // namespace
}  // namespace vellumcrest::url

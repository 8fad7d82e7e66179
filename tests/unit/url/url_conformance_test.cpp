// The WHATWG URL Standard's web-platform-tests data, every case and field.

#include <gtest/gtest.h>

#include "conformance_data.hpp"

namespace zv::url::testing {
namespace {

// Cases we knowingly parse differently, each with the reason.
const std::vector<KnownDifference> kUrlDifferences = {
};

const std::vector<KnownDifference> kToAsciiDifferences = {
    {"x01234567890123456789012345678901234567890123456789012345678901\u2020",
     "libidn2 refuses a Unicode label whose A-label passes 63 bytes (DNS's limit), a check "
     "the URL Standard turns off; we fail closed, and no such name resolves anyway"},
};

TEST(UrlConformance, UrlTestData) {
  const auto cases = load_fixture("urltestdata.json");
  ASSERT_TRUE(cases.is_array()) << "tests/fixtures/url/urltestdata.json missing or unreadable";
  const Tally tally = run_cases(cases, check_url_case, kUrlDifferences);
  print_tally("urltestdata.json", tally);
  EXPECT_TRUE(tally.unexpected.empty());
  EXPECT_TRUE(tally.known_passing.empty()) << "remove the passing cases from the list";
  EXPECT_GT(tally.passed, 800);
}

TEST(UrlConformance, ToAscii) {
  const auto cases = load_fixture("toascii.json");
  ASSERT_TRUE(cases.is_array()) << "tests/fixtures/url/toascii.json missing or unreadable";
  const Tally tally = run_cases(cases, check_toascii_case, kToAsciiDifferences);
  print_tally("toascii.json", tally);
  EXPECT_TRUE(tally.unexpected.empty());
  EXPECT_TRUE(tally.known_passing.empty()) << "remove the passing cases from the list";
  EXPECT_GT(tally.passed, 70);
}

}  // namespace
}  // namespace zv::url::testing

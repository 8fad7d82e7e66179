#include "common/text.hpp"

#include <gtest/gtest.h>

namespace zv {
namespace {

TEST(Text, Trim) {
  EXPECT_EQ(trim("  local\r\n"), "local");
  EXPECT_EQ(trim("\t\v\f"), "");
  EXPECT_EQ(trim("a b"), "a b");
}

TEST(Text, Utf8Validity) {
  struct Case {
    const char* bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ascii", true},
      {"na\xc3\xafve \xe2\x82\xb9 \xf0\x9f\xa7\xbe", true},  // ï ₹ 🧾
      {"\xff", false},
      {"\xc3", false},                 // cut short
      {"\xc0\xaf", false},             // overlong "/"
      {"\xe0\x80\xaf", false},         // overlong
      {"\xed\xa0\x80", false},         // a surrogate
      {"\xf4\x90\x80\x80", false},     // above U+10FFFF
      {"\xf4\x8f\xbf\xbf", true},      // U+10FFFF
      {"\xe2\x82", false},
      {"\x80", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
}

}  // namespace
}  // namespace zv

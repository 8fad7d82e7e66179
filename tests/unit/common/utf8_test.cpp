#include "common/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace zv {
namespace {

TEST(Utf8, ValidityAndLossyDecoding) {
  EXPECT_TRUE(is_valid_utf8("plain — ünïcode 𝄞"));
  EXPECT_EQ(utf8_lossy("plain — ünïcode 𝄞"), "plain — ünïcode 𝄞");
  // One mark stands for each bad byte in these inputs: the overlong pair C0 AF gives two, the
  // three bytes of a surrogate give three, and the "!" after the pair survives.
  const std::pair<const char*, const char*> bad[] = {
      {"\xff", "\xEF\xBF\xBD"},
      {"a\xc3", "a\xEF\xBF\xBD"},
      {"\xc0\xaf!", "\xEF\xBF\xBD\xEF\xBF\xBD!"},
      {"\xed\xa0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"ok\x80", "ok\xEF\xBF\xBD"},
  };
  for (auto [input, lossy] : bad) {
    EXPECT_FALSE(is_valid_utf8(input)) << input;
    EXPECT_EQ(utf8_lossy(input), lossy) << input;
  }
}

TEST(Utf8, ValidityAtTheEdges) {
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

// Long runs of ASCII are checked eight bytes at a time: a fault at any
// place within or across those words is still found, and a valid sequence
// there still passes.
TEST(Utf8, ValidityAtEveryPlaceInALongText) {
  const std::pair<std::string, bool> inserts[] = {
      {"\xff", false}, {"\xc3", false}, {"\x80", false}, {"\xed\xa0\x80", false},
      {"\xc3\xaf", true}, {"\xe2\x82\xb9", true}, {"\xf0\x9f\xa7\xbe", true},
  };
  for (const auto& [insert, valid] : inserts) {
    for (std::size_t at = 0; at <= 24; ++at) {
      std::string text(24, 'a');
      text.insert(at, insert);
      EXPECT_EQ(is_valid_utf8(text), valid) << "at " << at;
    }
  }
}

}  // namespace
}  // namespace zv

/*
 * Checks the strict UTF-8 test and the lossy decoder, which keeps good text and puts U+FFFD for
 * bad bytes.
 */
#include "local/utf8.hpp"

#include <gtest/gtest.h>

namespace zv::local {
namespace {

TEST(Utf8, ValidityAndLossyDecoding) {
  EXPECT_TRUE(is_valid_utf8("plain — ünïcode 𝄞"));
  EXPECT_EQ(utf8_lossy("plain — ünïcode 𝄞"), "plain — ünïcode 𝄞");
  // A cut-off sequence gives one mark, a surrogate one per byte: ed a0 80 becomes three.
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

}  // namespace
}  // namespace zv::local

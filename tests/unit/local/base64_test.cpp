/*
 * Checks Base64 both ways against known pairs and all 256 byte values, and checks that the decoder
 * refuses loose spellings.
 */
#include "common/base64.hpp"

#include <gtest/gtest.h>

namespace zv {
namespace {

TEST(Base64, Rfc4648Vectors) {
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (auto [plain, text] : vectors) {
    EXPECT_EQ(base64_encode(plain), text);
    EXPECT_EQ(*base64_decode(text), plain);
  }
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  EXPECT_EQ(*base64_decode(base64_encode(all)), all);
}

TEST(Base64, RefusesTextThatIsNotCanonical) {
  // Padding must be exact and unused bits zero: Zg== is f, while Zh== leaves the bits 0001 over
  // and is refused.
  for (const char* bad : {"Zg", "Zg=", "Zh==", "Zm9=", "Z===", "====", "Zm 9v", "Zm9v\n",
                          "Zg==Zg==", "Zm-_", "48656c6c6f"})
    EXPECT_FALSE(base64_decode(bad)) << bad;
}

}  // namespace
}  // namespace zv

// The one-pass conversion of common labels must give exactly what the full
// conversion through libidn2 gives. Labels are drawn at random (fixed seed)
// from every code point the one-pass table lists, mixed with ASCII letters
// and digits, and each result is compared with libidn2's own answer for the
// same label. Hyphens are left out: libidn2 applies hyphen rules that the
// URL Standard turns off, and the parser works around them on the long way.

#include <idn2.h>

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/url/idna.hpp"
#include "common/url/idna_letters.hpp"
#include "common/utf8.hpp"

namespace {

std::optional<std::string> libidn2_to_ascii(const std::string& label) {
  char* raw = nullptr;
  const int rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(label.c_str()),
                                reinterpret_cast<uint8_t**>(&raw),
                                IDN2_NONTRANSITIONAL | IDN2_NO_ALABEL_ROUNDTRIP);
  std::unique_ptr<char, decltype(&idn2_free)> owned(raw, idn2_free);
  if (rc != IDN2_OK) return std::nullopt;
  return std::string(raw);
}

std::vector<char32_t> listed_code_points() {
  std::vector<char32_t> listed;
  for (char32_t c = 0x80; c < 0x110000; ++c)
    if (zv::url::simple_mapping(c) != zv::url::kUnlisted) listed.push_back(c);
  return listed;
}

TEST(IdnaOnePass, AgreesWithLibidn2OnLabelsOfListedCodePoints) {
  const auto listed = listed_code_points();
  ASSERT_GT(listed.size(), 10000u);  // the table covers the common scripts
  std::mt19937 random(20261231);
  const std::u32string ascii = U"abcxyzABCXYZ019";
  int compared = 0;
  for (int i = 0; i < 20000; ++i) {
    std::u32string label;
    const int length = 1 + static_cast<int>(random() % 12);
    for (int k = 0; k < length; ++k) {
      if (random() % 3 == 0)
        label.push_back(ascii[random() % ascii.size()]);
      else
        label.push_back(listed[random() % listed.size()]);
    }
    const std::string text = zv::encode_utf8(label);
    const auto expected = libidn2_to_ascii(text);
    const auto got = zv::url::domain_to_ascii(text + ".Example");
    if (!expected) {
      EXPECT_FALSE(got) << text << " gave " << *got;
      continue;
    }
    // libidn2 also takes an "xn--" label written as such; the URL Standard
    // decodes and checks it, so such a draw is not comparable.
    if (expected->starts_with("xn--") && text.starts_with("xn")) continue;
    ASSERT_TRUE(got) << text << ": " << got.error();
    EXPECT_EQ(*got, *expected + ".example") << text;
    ++compared;
  }
  EXPECT_GT(compared, 15000);
}

// The labels the table was made for, with what browsers make of them.
TEST(IdnaOnePass, ConvertsEverydayHostsInOnePassAsBrowsersDo) {
  struct Case {
    const char* host;
    const char* ascii;
  };
  const Case cases[] = {
      {"bücher.example", "xn--bcher-kva.example"},
      {"BÜCHER.example", "xn--bcher-kva.example"},
      {"faß.de", "xn--fa-hia.de"},
      {"例え。テスト", "xn--r8jz45g.xn--zckzah"},
      {"ｇｏ．com", "go.com"},
      {"bü\u00ADcher.example", "xn--bcher-kva.example"},
      {"münchen-bäckerei.de", "xn--mnchen-bckerei-dib09a.de"},
      {"xn--bcher-kva.example", "xn--bcher-kva.example"},
      {"ü.xn--bcher-kva", "xn--tda.xn--bcher-kva"},
  };
  for (const auto& c : cases) {
    auto got = zv::url::domain_to_ascii(c.host);
    ASSERT_TRUE(got) << c.host << ": " << got.error();
    EXPECT_EQ(*got, c.ascii) << c.host;
  }
  // A label too long for DNS once encoded still meets the full conversion's
  // refusal.
  EXPECT_FALSE(zv::url::domain_to_ascii("ü" + std::string(70, 'a') + ".example"));
}

}  // namespace

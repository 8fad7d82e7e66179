// International domain names on Windows: those in their usual form converted
// in one pass by the parser itself; the others by the system's ICU where
// Windows has one, refused (not converted differently) where it has none.
#include <windows.h>

#include <gtest/gtest.h>

#include "common/url/url.hpp"

namespace {

bool system_has_icu() {
  HMODULE icu = LoadLibraryExW(L"icu.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (icu != nullptr) FreeLibrary(icu);
  return icu != nullptr;
}

TEST(IdnaOnWindows, UnicodeHostsConvertWithIcuAndAreRefusedWithout) {
  auto ascii = zv::url::parse("https://example.com/x");
  ASSERT_TRUE(ascii);
  EXPECT_EQ(ascii->hostname(), "example.com");
  // Letters already in their usual form (and capitals of them) need no
  // library: they convert the same with ICU or without.
  auto sharp_s = zv::url::parse("https://faß.de/x");
  ASSERT_TRUE(sharp_s);
  EXPECT_EQ(sharp_s->hostname(), "xn--fa-hia.de");
  auto capitals = zv::url::parse("https://BÜCHER.de/x");
  ASSERT_TRUE(capitals);
  EXPECT_EQ(capitals->hostname(), "xn--bcher-kva.de");
  // A letter and a combining mark must be composed first: that takes ICU.
  auto composed = zv::url::parse("https://a\u0301.de/x");
  if (system_has_icu()) {
    ASSERT_TRUE(composed);
    EXPECT_EQ(composed->hostname(), "xn--1ca.de");
  } else {
    EXPECT_FALSE(composed);
  }
}

}  // namespace

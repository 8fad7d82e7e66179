// International domain names on Windows: converted by the system's ICU where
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
  auto sharp_s = zv::url::parse("https://faß.de/x");
  if (system_has_icu()) {
    ASSERT_TRUE(sharp_s);
    EXPECT_EQ(sharp_s->hostname(), "xn--fa-hia.de");
  } else {
    EXPECT_FALSE(sharp_s);
  }
}

}  // namespace

// The computer's clock as the system's time zone database gives it: the
// offset of each moment's own date (summer time included), read again when
// the zone changes while the program runs.

#include <gtest/gtest.h>

#include "platform/clock/local_offset.hpp"
#include "support/temp_dir.hpp"

namespace zv::platform {
namespace {

TEST(LocalOffset, EachMomentHasItsOwnZonesOffset) {
  constexpr std::int64_t january = 1799022600;  // 2027-01-04 00:30 UTC
  constexpr std::int64_t july = 1814661000;     // 2027-07-04 00:30 UTC
  struct Case {
    const char* zone;
    std::int64_t at;
    std::int32_t offset;
  } cases[] = {
      {"Asia/Kolkata", january, 19800},        {"Asia/Kolkata", july, 19800},
      {"America/New_York", january, -18000},   {"America/New_York", july, -14400},
      {"America/St_Johns", january, -12600},   {"Australia/Adelaide", january, 37800},
      {"Asia/Kathmandu", july, 20700},         {"UTC", july, 0},
  };
  for (const auto& c : cases) {
    // One process, the zone changed between calls: each answer is the new zone's.
    test::ScopedEnv zone("TZ", c.zone);
    auto offset = utc_offset_at(c.at);
    ASSERT_TRUE(offset) << c.zone << ": " << offset.error();
    EXPECT_EQ(*offset, c.offset) << c.zone << " at " << c.at;
  }
}

}  // namespace
}  // namespace zv::platform

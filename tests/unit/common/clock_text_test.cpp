#include "common/clock_text.hpp"

#include <gtest/gtest.h>

namespace zv {
namespace {

// One moment in several clocks: the words and the ISO form agree on the
// local day and time, and the offset says how to get back to UTC.
TEST(ClockText, WordsAndIsoInAFixedClock) {
  constexpr std::int64_t backup = 1799022600;  // 2027-01-04 00:30:00 UTC
  struct Case {
    std::int64_t at;
    std::int32_t offset;
    const char* words;
    const char* iso;
  } cases[] = {
      {backup, 0, "4 January 2027 at 00:30", "2027-01-04T00:30:00+00:00"},
      // India: half an hour in the offset.
      {backup, 19800, "4 January 2027 at 06:00", "2027-01-04T06:00:00+05:30"},
      // West of UTC the local day is the one before.
      {backup, -18000, "3 January 2027 at 19:30", "2027-01-03T19:30:00-05:00"},
      {backup, -12600, "3 January 2027 at 21:00", "2027-01-03T21:00:00-03:30"},
      // Across midnight and the year, forward.
      {1798718400, 50400, "1 January 2027 at 02:00", "2027-01-01T02:00:00+14:00"},
      // Seconds are kept in the ISO form only; a leap day is a day.
      {1835392509, 3600, "29 February 2028 at 00:15", "2028-02-29T00:15:09+01:00"},
      {1797308767, 20700, "15 December 2026 at 10:11", "2026-12-15T10:11:07+05:45"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clock_words(c.at, c.offset), c.words) << c.offset;
    EXPECT_EQ(clock_iso(c.at, c.offset), c.iso) << c.offset;
  }
}

// An offset of odd seconds cannot be written as ±hh:mm; the ISO form then
// names the same moment in UTC rather than a wrong one.
TEST(ClockText, AnOffsetOfOddSecondsIsWrittenInUtc) {
  EXPECT_EQ(clock_words(1799022600, 21208), "4 January 2027 at 06:23");
  EXPECT_EQ(clock_iso(1799022600, 21208), "2027-01-04T00:30:00+00:00");
}

}  // namespace
}  // namespace zv

/*
 * Shifts a moment by an offset in seconds, splits it into calendar fields with std::chrono, and
 * prints those fields in a fixed layout.
 */
#include "common/clock_text.hpp"

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace zv {

namespace {

constexpr std::array<const char*, 12> month_names = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};

}  // namespace

CivilTime civil_time(std::int64_t seconds) {
  using namespace std::chrono;
  const sys_seconds at{std::chrono::seconds(seconds)};
  // floor rounds towards the past, so the time of day stays non-negative before 1970: -1 gives 31
  // December 1969, 23:59:59.
  const auto day = floor<days>(at);
  const year_month_day ymd{day};
  const hh_mm_ss time{at - day};
  return {int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()),
          unsigned(time.hours().count()), unsigned(time.minutes().count()),
          unsigned(time.seconds().count())};
}

std::string clock_words(std::int64_t seconds, std::int32_t utc_offset) {
  const CivilTime c = civil_time(seconds + utc_offset);
  char text[64];
  std::snprintf(text, sizeof text, "%u %s %d at %02u:%02u", c.day, month_names[c.month - 1], c.year,
                c.hour, c.minute);
  return text;
}

std::string clock_iso(std::int64_t seconds, std::int32_t utc_offset) {
  // Cleared before the shift below, so the printed time and the printed offset agree.
  if (utc_offset % 60 != 0) utc_offset = 0;
  const CivilTime c = civil_time(seconds + utc_offset);
  // The sign is printed separately, so only the magnitude is split: -12600 gives 210 minutes,
  // written "-03:30".
  const int minutes = std::abs(utc_offset) / 60;
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02u:%02u:%02u%c%02d:%02d", c.year, c.month,
                c.day, c.hour, c.minute, c.second, utc_offset < 0 ? '-' : '+', minutes / 60,
                minutes % 60);
  return text;
}

}  // namespace zv

#pragma once
// A moment as a person reads it and as a program does, in a clock that is
// `utc_offset` seconds east of UTC (the computer's own, from the platform).

#include <cstdint>
#include <string>

namespace zv {

// The calendar date and time of a moment in UTC (add an offset first for
// another clock).
struct CivilTime {
  int year;
  unsigned month, day, hour, minute, second;
};
CivilTime civil_time(std::int64_t seconds);

// "4 January 2027 at 06:00": the owner's words, to the minute.
std::string clock_words(std::int64_t seconds, std::int32_t utc_offset);

// "2027-01-04T06:00:00+05:30": ISO 8601 with the offset, so the moment is
// never in doubt. An offset of odd seconds (old local mean times) has no
// such form; that moment is written in UTC ("+00:00") instead.
std::string clock_iso(std::int64_t seconds, std::int32_t utc_offset);

}  // namespace zv

#include "platform/clock/local_offset.hpp"

#include <windows.h>

#include <string>

#include "platform/os_error_windows.hpp"

namespace zv::platform {

namespace {

constexpr std::int64_t ticks_per_second = 10'000'000;           // FILETIME counts 100 ns
constexpr std::int64_t seconds_1601_to_1970 = 11'644'473'600;

std::int64_t ticks(const FILETIME& time) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) |
                                   time.dwLowDateTime);
}

}  // namespace

Result<std::int32_t> utc_offset_at(std::int64_t seconds) {
  const auto failed = [](const char* call) {
    return last_windows_error(std::string("The computer's time zone could not be read (") + call +
                              "): ");
  };
  if (seconds < -seconds_1601_to_1970) return fail("That moment is before 1601.");
  const auto t =
      static_cast<std::uint64_t>((seconds + seconds_1601_to_1970) * ticks_per_second);
  FILETIME utc_file{static_cast<DWORD>(t & 0xffffffffu), static_cast<DWORD>(t >> 32)};
  SYSTEMTIME utc{}, local{};
  if (!FileTimeToSystemTime(&utc_file, &utc)) return fail(failed("FileTimeToSystemTime"));
  // That year's rules of the current zone, so summer time is as it was then
  // (SystemTimeToTzSpecificLocalTimeEx would do the same; Wine lacks it).
  DYNAMIC_TIME_ZONE_INFORMATION current{};
  if (GetDynamicTimeZoneInformation(&current) == TIME_ZONE_ID_INVALID)
    return fail(failed("GetDynamicTimeZoneInformation"));
  TIME_ZONE_INFORMATION zone{};
  if (!GetTimeZoneInformationForYear(utc.wYear, &current, &zone))
    return fail(failed("GetTimeZoneInformationForYear"));
  if (!SystemTimeToTzSpecificLocalTime(&zone, &utc, &local))
    return fail(failed("SystemTimeToTzSpecificLocalTime"));
  FILETIME local_file{};
  if (!SystemTimeToFileTime(&local, &local_file))
    return fail(failed("SystemTimeToFileTime"));
  // SYSTEMTIME keeps milliseconds; the moment had none, so the difference is whole seconds.
  return static_cast<std::int32_t>((ticks(local_file) - ticks(utc_file)) / ticks_per_second);
}

}  // namespace zv::platform

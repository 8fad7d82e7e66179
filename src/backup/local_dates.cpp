/*
 * Words a moment with the offset in force at that moment, not today's, so dates on either side of
 * a clock change keep their hour.
 */
#include "backup/local_dates.hpp"

#include "common/clock_text.hpp"
#include "platform/clock/local_offset.hpp"

namespace zv::backup {

std::string shown_date(std::int64_t seconds) {
  const auto offset = platform::utc_offset_at(seconds);
  return offset ? clock_words(seconds, *offset) : clock_words(seconds, 0) + " UTC";
}

std::string machine_date(std::int64_t seconds) {
  return clock_iso(seconds, platform::utc_offset_at(seconds).value_or(0));
}

}  // namespace zv::backup

#include "platform/clock/local_offset.hpp"

#include <ctime>

#include "platform/os_error.hpp"

namespace zv::platform {

Result<std::int32_t> utc_offset_at(std::int64_t seconds) {
  const std::time_t at = static_cast<std::time_t>(seconds);
  // localtime_r need not look at TZ or /etc/localtime again: tzset does.
  tzset();
  std::tm local{};
  if (localtime_r(&at, &local) == nullptr) return fail(last_os_error("The computer's time zone"));
  return static_cast<std::int32_t>(local.tm_gmtoff);
}

}  // namespace zv::platform

#pragma once
// The computer's own clock: how far its time zone is from UTC at a moment.

#include <cstdint>

#include "common/result.hpp"

namespace zv::platform {

// Seconds east of UTC that the computer's time zone is at `seconds` since
// 1970 (summer time included), as its clock shows that moment. The zone is
// read again on every call, so a zone changed while Zentavo runs is used.
[[nodiscard]] Result<std::int32_t> utc_offset_at(std::int64_t seconds);

}  // namespace zv::platform

/*
 * Limits reloads through a sliding window of granted times.
 */
#include "platform/shell/crash_reloads.hpp"

#include <algorithm>

namespace zv::shell {

bool CrashReloads::allow(Clock::time_point now) {
  std::erase_if(recent_, [now](Clock::time_point at) { return now - at >= within; });
  // Refusals go unrecorded, so they never prolong the wait.
  if (static_cast<int>(recent_.size()) >= reloads_at_most) return false;
  recent_.push_back(now);
  return true;
}

}  // namespace zv::shell

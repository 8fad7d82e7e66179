#pragma once
// The engine watchdog: it wakes as soon as the engine ends and, within the
// restart policy, starts it again with the same launch.

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "local/local_runtime.hpp"
#include "local/restart_policy.hpp"

namespace zv::local {

struct WatchdogTiming {
  // Only where the system cannot wake the wait on the engine's end itself:
  // how often it looks then.
  std::chrono::milliseconds cycle{500};
  std::function<RestartPolicy::Clock::time_point()> now = [] {
    return RestartPolicy::Clock::now();
  };
};

// The watchdog task's body; returns when the engine slot is empty (after a
// stop, or when the engine stays down) or at once on a stop request.
// When the engine stays down for good (not after a stop), on_down hears why.
void watch_engine(std::shared_ptr<LocalRuntime> runtime, std::stop_token stop,
                  WatchdogTiming timing = {},
                  std::function<void(const std::string& why)> on_down = {});

}  // namespace zv::local

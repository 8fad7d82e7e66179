#pragma once
// The engine watchdog: every 500 ms it looks whether the engine has ended
// and, within the restart policy, starts it again with the same launch.

#include <chrono>
#include <functional>
#include <memory>

#include "local/local_runtime.hpp"
#include "local/restart_policy.hpp"

namespace zv::local {

struct WatchdogTiming {
  std::chrono::milliseconds cycle{500};
  std::function<RestartPolicy::Clock::time_point()> now = [] {
    return RestartPolicy::Clock::now();
  };
};

// The watchdog thread's body; returns when the engine slot is empty (after a
// stop, or when the engine stays down).
// When the engine stays down for good (not after a stop), on_down hears why.
void watch_engine(std::shared_ptr<LocalRuntime> runtime, WatchdogTiming timing = {},
                  std::function<void(const std::string& why)> on_down = {});

}  // namespace zv::local

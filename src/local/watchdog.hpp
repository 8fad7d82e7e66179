#pragma once
// The runtime's watchdog: it wakes as soon as the engine or the books'
// database server ends and, each within its restart rule, starts it again
// with the same launch, the same folder and the same ports.
//
// The server gets the engine's rule for ordinary ends: at most three
// restarts within 300 seconds, counted from each restart (a failed restart
// counts as an end). A server killed by the system for want of memory, or
// once by hand, is back within seconds; one that dies again at once on every
// start (a damaged table, a full disk) is not started a fifth time, and the
// window then says so. After the server's restart the engine is started
// again too: every connection it held went with the old server, and nothing
// in the engine's contract tells the shell whether it would reconnect by
// itself. That restart is the server's, not counted against the engine.

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "local/local_runtime.hpp"
#include "local/restart_policy.hpp"

namespace zv::local {

struct WatchdogTiming {
  // Only where the system cannot wake the wait on a process's end itself:
  // how often it looks then.
  std::chrono::milliseconds cycle{500};
  std::function<RestartPolicy::Clock::time_point()> now = [] {
    return RestartPolicy::Clock::now();
  };
};

// The watchdog task's body; returns when the engine slot is empty (after a
// stop, or when the engine or the server stays down) or at once on a stop
// request. When either stays down for good (not after a stop), the engine
// is ended too and on_down hears why, in a sentence that names the log.
void watch_engine(std::shared_ptr<LocalRuntime> runtime, std::stop_token stop,
                  WatchdogTiming timing = {},
                  std::function<void(const std::string& why)> on_down = {});

}  // namespace zv::local

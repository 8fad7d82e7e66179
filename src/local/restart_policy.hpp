#pragma once
// The watchdog's rule for an engine that has ended: code 75 asks for a
// restart at once, code 3 asks to stay stopped, and any other end (a crash
// included) is restarted at most three times within 300 seconds, counted
// from each restart. The books' database server, whose exit codes carry no
// such wishes, gets the rule for ordinary ends alone.

#include <chrono>
#include <optional>
#include <vector>

namespace zv::local {

enum class RestartDecision { Restart, StayDown };

// The engine's exit codes that ask for a restart at once, and for none.
inline constexpr int engine_exit_restart_now = 75;
inline constexpr int engine_exit_stay_down = 3;

class RestartPolicy {
 public:
  using Clock = std::chrono::steady_clock;

  // exit_code is empty when the engine died of a signal.
  RestartDecision on_engine_ended(std::optional<int> exit_code, Clock::time_point now);
  // An end that asks for nothing (a crash, a kill, a failed restart).
  RestartDecision on_ordinary_end(Clock::time_point now);

 private:
  // The instants of restarts after ordinary ends.
  std::vector<Clock::time_point> restarts_;
};

}  // namespace zv::local

/*
 * Decides from an exit code and a sliding record of earlier restarts whether an ended process
 * starts again.
 */
#include "local/restart_policy.hpp"

#include <algorithm>

namespace zv::local {

namespace {
constexpr auto window = std::chrono::seconds(300);
constexpr std::size_t restarts_within_window = 3;
}  // namespace

RestartDecision RestartPolicy::on_engine_ended(std::optional<int> exit_code,
                                               Clock::time_point now) {
  // An empty code equals neither number, so a death by signal falls under the limit.
  if (exit_code == engine_exit_restart_now) return RestartDecision::Restart;
  if (exit_code == engine_exit_stay_down) return RestartDecision::StayDown;
  return on_ordinary_end(now);
}

RestartDecision RestartPolicy::on_ordinary_end(Clock::time_point now) {
  // Instants 300 or more whole seconds in the past drop out of the record.
  std::erase_if(restarts_, [now](Clock::time_point then) {
    return std::chrono::duration_cast<std::chrono::seconds>(now - then) >= window;
  });
  // After restarts at 0, 100 and 200 seconds, an end at 299.9 counts as 299 and stays down; at 300
  // the first has dropped out.
  if (restarts_.size() >= restarts_within_window) return RestartDecision::StayDown;
  restarts_.push_back(now);
  return RestartDecision::Restart;
}

}  // namespace zv::local

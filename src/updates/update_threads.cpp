/*
 * Alternates check and sleep on the caller's thread, so the loop itself sees a stop only between
 * checks.
 */
#include "updates/update_threads.hpp"

#include "common/task.hpp"

namespace zv::updates {

void run_check_loop(const std::stop_token& stop, std::chrono::milliseconds period,
                    const std::function<void()>& check) {
  while (!stop.stop_requested()) {
    check();
    if (wait_for_stop(stop, period)) return;
  }
}

}  // namespace zv::updates

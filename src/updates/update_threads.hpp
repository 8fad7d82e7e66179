#pragma once
// The update-check thread's loop. The thread itself is a task of the update
// service; its sleep between checks wakes at once on the task's stop request.

#include <chrono>
#include <functional>
#include <stop_token>

namespace zv::updates {

// A check at once, then one every period, until the stop token is set.
void run_check_loop(const std::stop_token& stop, std::chrono::milliseconds period,
                    const std::function<void()>& check);

}  // namespace zv::updates

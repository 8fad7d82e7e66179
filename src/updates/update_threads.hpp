#pragma once
// The threads of update checks (the update-check thread and one per
// interactive check) and their end at exit: a stop request wakes the
// update-check thread from its sleep and cuts off transfers, and the exit
// waits a bounded time for every check to finish.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace zv::updates {

class UpdateThreads : public std::enable_shared_from_this<UpdateThreads> {
 public:
  // Runs the work on a thread of its own; false (nothing runs) once a stop
  // was requested.
  bool start(std::function<void()> work);

  // Sleeps for the duration; false when a stop request ended the sleep.
  bool sleep_for(std::chrono::milliseconds duration);

  // Set once the program is exiting; transfers check it while they run.
  const std::atomic<bool>& stop_requested() const { return stop_requested_; }

  // Requests the stop and waits up to the limit for every thread to end;
  // true when all have.
  bool stop_and_wait(std::chrono::milliseconds limit);

 private:
  std::atomic<bool> stop_requested_{false};
  std::mutex mutex_;  // guards running_; held only to count and to wait
  std::condition_variable changed_;
  int running_ = 0;
};

// The update-check thread's loop: a check at once, then one every period,
// until a stop request.
void run_check_loop(UpdateThreads& threads, std::chrono::milliseconds period,
                    const std::function<void()>& check);

}  // namespace zv::updates

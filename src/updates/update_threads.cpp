#include "updates/update_threads.hpp"

#include <thread>

namespace zv::updates {

bool UpdateThreads::start(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    if (stop_requested_) return false;
    ++running_;
  }
  // Detached: the exit waits for it through stop_and_wait, within a limit,
  // so a check stuck in a dialog or a transfer never holds the program.
  std::thread([self = shared_from_this(), work = std::move(work)] {
    work();
    std::lock_guard lock(self->mutex_);
    --self->running_;
    self->changed_.notify_all();
  }).detach();
  return true;
}

bool UpdateThreads::sleep_for(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  return !changed_.wait_for(lock, duration, [this] { return stop_requested_.load(); });
}

bool UpdateThreads::stop_and_wait(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  stop_requested_ = true;
  changed_.notify_all();
  return changed_.wait_for(lock, limit, [this] { return running_ == 0; });
}

void run_check_loop(UpdateThreads& threads, std::chrono::milliseconds period,
                    const std::function<void()>& check) {
  do {
    if (threads.stop_requested()) return;
    check();
  } while (threads.sleep_for(period));
}

}  // namespace zv::updates

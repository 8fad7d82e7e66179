#pragma once
// A count-down latch on a mutex and a condition variable, with bounded
// waits, so that a test that goes wrong fails instead of hanging. libstdc++
// 12 builds std::latch on its own atomic wait where the platform has no futex
// (MinGW), which can miss a wake-up.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace zv::test {

class Latch {
 public:
  explicit Latch(std::size_t count) : left_(count) {}

  void count_down() {
    std::lock_guard lock(mutex_);
    if (left_ > 0 && --left_ == 0) reached_.notify_all();
  }

  // True once the count reached zero; false when the bound passed first.
  [[nodiscard]] bool wait(std::chrono::milliseconds bound = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex_);
    return reached_.wait_for(lock, bound, [this] { return left_ == 0; });
  }

  [[nodiscard]] bool arrive_and_wait(std::chrono::milliseconds bound = std::chrono::seconds(30)) {
    count_down();
    return wait(bound);
  }

 private:
  std::mutex mutex_;
  std::condition_variable reached_;
  std::size_t left_;  // guarded by mutex_
};

}  // namespace zv::test

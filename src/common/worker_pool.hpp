#pragma once
// Threads for background commands and other blocking work. The pool grows
// when every thread is busy (a background command may wait on a child or the
// network for a long time, and must not hold up the next one) and keeps a
// few idle threads for the next burst.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace zv {

class WorkerPool {
 public:
  explicit WorkerPool(std::size_t max_threads = 64, std::size_t max_idle = 4);
  // Waits for the work already handed over, then ends the threads.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void submit(std::function<void()> work);

  // The program's pool; never destroyed, so work still running at exit is
  // not waited for.
  static WorkerPool& shared();

 private:
  void run();

  // mutex_ guards everything below; it is held only to queue, take and
  // count, never while work runs.
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable all_done_;
  std::deque<std::function<void()>> queue_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
  const std::size_t max_threads_;
  const std::size_t max_idle_;
};

}  // namespace zv

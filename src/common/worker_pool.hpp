#pragma once
// Threads for background commands and other blocking work. The pool grows
// when every thread is busy (a background command may wait on a child or the
// network for a long time, and must not hold up the next one) and keeps a
// few idle threads for the next burst.
//
// Every thread is a Task the pool owns; stop_and_join ends them within a
// deadline (the program's exit steps do so for the shared pool). Work that
// throws does not end the program: the exception's text goes to the error
// output and the thread carries on. Work that owes someone an answer
// catches for itself and answers with the failure's text.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>

#include "common/result.hpp"
#include "common/task_group.hpp"

namespace zv {

class WorkerPool {
 public:
  explicit WorkerPool(std::size_t max_threads = 64, std::size_t max_idle = 4);
  // Runs the work already handed over, then joins the threads.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues the work. Refused (the work is destroyed without running, so
  // whatever answer it owned gives its fallback) once the pool is stopping,
  // or when no thread exists and none can be made: the failure says why.
  [[nodiscard]] Status submit(std::function<void()> work);

  // Set once the pool is stopping: long work may look at it and end early.
  std::stop_token stop_token() const { return stopping_source_.get_token(); }

  // Refuses new work, drops what is queued and not yet started, and joins
  // every thread within the deadline; the failure names the work still
  // running then (its threads stay owned by the pool).
  [[nodiscard]] Status stop_and_join(std::chrono::milliseconds deadline);

  // The program's pool; stopped by the program's exit steps.
  static WorkerPool& shared();

 private:
  void run(const std::stop_token& token);
  static void run_guarded(std::function<void()>& work);

  // mutex_ guards everything below it; it is held only to queue, take and
  // count, never while work runs.
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::condition_variable all_done_;
  std::deque<std::function<void()>> queue_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
  const std::size_t max_threads_;
  const std::size_t max_idle_;

  std::stop_source stopping_source_;
  // Last: its destructor joins the threads, which still use the members above.
  TaskGroup tasks_;
};

}  // namespace zv

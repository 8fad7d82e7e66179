#include "common/worker_pool.hpp"

#include <cstdio>
#include <exception>

namespace zv {

WorkerPool::WorkerPool(std::size_t max_threads, std::size_t max_idle)
    : max_threads_(max_threads == 0 ? 1 : max_threads), max_idle_(max_idle) {}

WorkerPool::~WorkerPool() {
  {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
    // The work handed over still runs: its owners are waiting for it.
    all_done_.wait(lock, [this] { return threads_ == 0; });
  }
  // The threads have returned from their work; the joins are immediate.
}

WorkerPool& WorkerPool::shared() {
  // Never destroyed: the exit steps stop it with a deadline, and work that
  // outlived that deadline may still refer to it.
  static auto* pool = new WorkerPool();
  return *pool;
}

Status WorkerPool::submit(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  if (stopping_) return fail("Zentavo is closing.");
  queue_.push_back(std::move(work));
  if (idle_ >= queue_.size() || threads_ >= max_threads_) {
    wake_.notify_one();
    return {};
  }
  auto started = tasks_.start("a worker", [this](std::stop_token token) { run(token); });
  if (started) {
    ++threads_;
    return {};
  }
  // A thread that is busy now takes the work later; with none, it cannot run.
  if (threads_ > 0) return {};
  queue_.pop_back();
  return fail("Zentavo could not start a thread for this work: " + started.error());
}

void WorkerPool::run_guarded(std::function<void()>& work) {
  try {
    work();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zentavo: background work failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "zentavo: background work failed\n");
  }
}

void WorkerPool::run(const std::stop_token& token) {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, token, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (queue_.empty() || token.stop_requested()) break;  // stopping, nothing left
    auto work = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    run_guarded(work);
    work = nullptr;  // destroy captures outside the lock
    lock.lock();
    if (idle_ >= max_idle_ && queue_.empty() && !stopping_) break;
  }
  if (--threads_ == 0) all_done_.notify_all();
}

Status WorkerPool::stop_and_join(std::chrono::milliseconds deadline) {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(queue_);
  }
  stopping_source_.request_stop();
  wake_.notify_all();
  // Work that never started is destroyed here, outside the lock: an answer
  // it owed gives its fallback.
  dropped.clear();
  return tasks_.stop_and_join(deadline);
}

}  // namespace zv

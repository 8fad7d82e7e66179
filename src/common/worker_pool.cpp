#include "common/worker_pool.hpp"

#include <thread>

namespace zv {

WorkerPool::WorkerPool(std::size_t max_threads, std::size_t max_idle)
    : max_threads_(max_threads == 0 ? 1 : max_threads), max_idle_(max_idle) {}

WorkerPool::~WorkerPool() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  wake_.notify_all();
  all_done_.wait(lock, [this] { return threads_ == 0; });
}

WorkerPool& WorkerPool::shared() {
  static auto* pool = new WorkerPool();
  return *pool;
}

void WorkerPool::submit(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(work));
  if (idle_ >= queue_.size() || threads_ >= max_threads_) {
    wake_.notify_one();
    return;
  }
  ++threads_;
  std::thread([this] { run(); }).detach();
}

void WorkerPool::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (queue_.empty()) break;  // stopping, nothing left
    auto work = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    work();
    work = nullptr;  // destroy captures outside the lock
    lock.lock();
    if (idle_ >= max_idle_ && queue_.empty() && !stopping_) break;
  }
  if (--threads_ == 0) all_done_.notify_all();
}

}  // namespace zv

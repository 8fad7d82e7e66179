#pragma once
// One query at a time shared by every caller that wants it: a page that asks
// for the printer list from many frames at once costs the print server one
// request, not one each. Each caller gets the answer of a query that started
// after it asked (never an older one), so a printer added a moment ago is
// never missed.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "common/result.hpp"

namespace zv::docrender {

template <typename T>
class SharedQuery {
 public:
  // `query` runs on the thread of whichever caller finds none running; at
  // most `max_waiting` others wait for its answer (more get `busy`), each at
  // most `bound` (then `no_answer`): a query that hangs must not hold every
  // worker thread of the program.
  SharedQuery(std::function<Result<T>()> query, std::chrono::milliseconds bound,
              std::size_t max_waiting, std::string no_answer, std::string busy)
      : query_(std::move(query)),
        bound_(bound),
        max_waiting_(max_waiting),
        no_answer_(std::move(no_answer)),
        busy_(std::move(busy)) {}
  SharedQuery(const SharedQuery&) = delete;
  SharedQuery& operator=(const SharedQuery&) = delete;

  // How many callers wait for a running query's answer now.
  std::size_t waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_;
  }

  Result<T> get() {
    std::unique_lock lock(mutex_);
    // Any query that starts from now on is fresh enough for this caller.
    const std::uint64_t wanted = started_ + 1;
    const auto until = std::chrono::steady_clock::now() + bound_;
    if (running_ && waiting_ >= max_waiting_) return fail(busy_);
    ++waiting_;
    for (;;) {
      if (finished_ >= wanted && latest_) {
        --waiting_;
        return *latest_;
      }
      if (!running_) break;
      if (changed_.wait_until(lock, until) == std::cv_status::timeout && running_ &&
          finished_ < wanted) {
        --waiting_;
        return fail(no_answer_);
      }
    }
    --waiting_;
    running_ = true;
    const std::uint64_t index = ++started_;
    lock.unlock();
    std::optional<Result<T>> answer;
    try {
      answer.emplace(query_());
    } catch (const std::exception& e) {
      answer.emplace(fail(std::string(e.what())));
    } catch (...) {
      answer.emplace(fail(no_answer_));
    }
    lock.lock();
    latest_ = *answer;
    finished_ = index;
    running_ = false;
    changed_.notify_all();
    return std::move(*answer);
  }

 private:
  const std::function<Result<T>()> query_;
  const std::chrono::milliseconds bound_;
  const std::size_t max_waiting_;
  const std::string no_answer_;
  const std::string busy_;
  // mutex_ guards the members below it; the query runs without it.
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool running_ = false;
  std::size_t waiting_ = 0;     // callers waiting for a running query's answer
  std::uint64_t started_ = 0;   // queries started so far
  std::uint64_t finished_ = 0;  // the index of the last query that ended
  std::optional<Result<T>> latest_;
};

}  // namespace zv::docrender

/*
 * Runs a work function on its own thread and lets the owner stop it and join it within a deadline.
 * The Task and its thread share a State: the thread sets done under the mutex after the work has
 * ended, and running() and join_for() read it there. A std::jthread has no timed join, so
 * join_for() waits for done first and joins only then. The destructor and move assignment have no
 * deadline and block until the work returns.
 */
#include "common/task.hpp"

#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <system_error>

namespace zv {

struct Task::State {
  explicit State(std::string task_name) : name(std::move(task_name)) {}
  const std::string name;
  mutable std::mutex mutex;  // guards done
  std::condition_variable finished;
  bool done = false;
};

Result<Task> Task::start(std::string name, Work work) {
  Task task;
  try {
    task.state_ = std::make_shared<State>(std::move(name));
    // The lambda holds its own reference to the state, so the thread can still lock and notify it
    // wherever the Task has been moved.
    task.thread_ = std::jthread([state = task.state_, work = std::move(work)](std::stop_token token) mutable {
      try {
        work(std::move(token));
      } catch (const std::exception& e) {
        std::fprintf(stderr, "zentavo: the work \"%s\" failed: %s\n", state->name.c_str(), e.what());
      } catch (...) {
        std::fprintf(stderr, "zentavo: the work \"%s\" failed\n", state->name.c_str());
      }
      // The work's captures go before the owner hears it has finished.
      work = nullptr;
      std::lock_guard lock(state->mutex);
      state->done = true;
      state->finished.notify_all();
    });
  } catch (const std::system_error& e) {
    return fail("Could not start " + task.state_->name + ": " + e.what());
  } catch (const std::bad_alloc&) {
    return fail("Could not start a task: out of memory");
  }
  return task;
}

Task& Task::operator=(Task&& other) noexcept {
  if (this != &other) {
    if (thread_.joinable()) {
      thread_.request_stop();
      thread_.join();
    }
    state_ = std::move(other.state_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

Task::~Task() {
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
}

bool Task::running() const {
  if (!state_) return false;
  std::lock_guard lock(state_->mutex);
  return !state_->done;
}

const std::string& Task::name() const {
  static const std::string none;
  return state_ ? state_->name : none;
}

void Task::request_stop() {
  if (thread_.joinable()) thread_.request_stop();
}

Status Task::stop_and_join(std::chrono::milliseconds deadline) {
  request_stop();
  return join_for(deadline);
}

Status Task::join_for(std::chrono::milliseconds deadline) {
  if (!thread_.joinable()) return {};
  {
    std::unique_lock lock(state_->mutex);
    // The predicate also covers work that ended before the wait began, so a deadline of 0 succeeds
    // for a finished task. On a timeout the thread is left joinable.
    if (!state_->finished.wait_for(lock, deadline, [this] { return state_->done; })) {
      return fail("\"" + state_->name + "\" did not stop within " + std::to_string(deadline.count()) + " ms");
    }
  }
  thread_.join();
  return {};
}

bool wait_for_stop(const std::stop_token& token, std::chrono::milliseconds duration) {
  std::mutex mutex;
  std::condition_variable_any cv;
  std::unique_lock lock(mutex);
  // The predicate is never true, so only the timeout or a stop ends the wait; the token then tells
  // which.
  return cv.wait_for(lock, token, duration, [] { return false; }) || token.stop_requested();
}

}  // namespace zv

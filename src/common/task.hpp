#pragma once
// Task: one owned, stoppable thread. Every thread the program starts above
// the platform layer is a Task held by the subsystem that started it: the
// owner asks it to stop and joins it within a deadline, and the work's waits
// take the stop token so that they wake at once on that request.
//
// The work receives a std::stop_token. Waits in the work use it:
//   - a delay:       if (wait_for_stop(token, 2s)) return;
//   - a condition:   std::condition_variable_any::wait_for(lock, token, d, pred)
//   - a descriptor:  the platform's waits that take a stop token
//
// A task whose work throws ends as if it had returned; the exception's text
// goes to the error output with the task's name, and its owner still sees it
// as finished. An owner whose work must answer someone (a command's caller)
// catches inside the work and answers with the failure's text.

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>

#include "common/result.hpp"

namespace zv {

class Task {
 public:
  using Work = std::function<void(std::stop_token)>;

  // Starts the work on a new thread. A thread that cannot be created is a
  // failure value, never an exception.
  [[nodiscard]] static Result<Task> start(std::string name, Work work);

  Task() = default;
  Task(Task&&) noexcept = default;
  Task& operator=(Task&& other) noexcept;
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  // Requests a stop and joins. Owners call stop_and_join first, with their
  // deadline; the destructor only covers an owner that ends early.
  ~Task();

  // True once a task was started and not yet joined.
  bool joinable() const { return thread_.joinable(); }
  // True while the work has not returned.
  bool running() const;
  const std::string& name() const;

  void request_stop();
  std::stop_token stop_token() const { return thread_.get_stop_token(); }

  // Requests a stop and waits at most `deadline` for the work to return;
  // then joins it. A task that does not return in time stays joinable and
  // the failure names it, so the caller can say which work held the exit.
  [[nodiscard]] Status stop_and_join(std::chrono::milliseconds deadline);
  // Waits at most `deadline` for the work to return on its own, then joins.
  [[nodiscard]] Status join_for(std::chrono::milliseconds deadline);

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::jthread thread_;
};

// Sleeps for `duration` unless a stop is requested first; true when the stop
// ended the sleep (or had been requested already).
[[nodiscard]] bool wait_for_stop(const std::stop_token& token, std::chrono::milliseconds duration);

}  // namespace zv

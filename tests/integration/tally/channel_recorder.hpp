#pragma once
// A progress channel that keeps what it is sent, for tests to wait on.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "commands/arguments.hpp"

namespace zv::test {

class RecordingChannel final : public commands::Channel {
 public:
  bool send(const commands::Json& message) override {
    std::lock_guard lock(mutex_);
    messages_.push_back(message);
    changed_.notify_all();
    return true;
  }

  // Waits (bounded) until the messages satisfy the test; true when they did.
  bool wait_until(const std::function<bool(const std::vector<commands::Json>&)>& done,
                  std::chrono::seconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return done(messages_); });
  }
  // Waits for the exit event (the last message of an import).
  bool wait_for_exit(std::chrono::seconds limit = std::chrono::seconds(20)) {
    return wait_until(
        [](const auto& m) { return !m.empty() && m.back().is_object() && m.back().value("event", "") == "exit"; },
        limit);
  }
  std::vector<commands::Json> messages() {
    std::lock_guard lock(mutex_);
    return messages_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<commands::Json> messages_;
};

}  // namespace zv::test

#pragma once
// A channel that carries at most one outcome from the drawing side to the
// request waiting for it. Senders may be copied into callbacks; the first
// value sent is the one received, later ones are dropped. The receiver wakes
// when a value arrives, when every sender is gone without one, or when its
// time is up.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace zv::docrender {

template <class T>
class OutcomeChannel {
  // mutex guards everything in State; it is held only to store or read.
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<T> value;
    int senders = 0;
  };

 public:
  class Sender {
   public:
    explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) { join(); }
    Sender(const Sender& other) : state_(other.state_) { join(); }
    Sender& operator=(const Sender&) = delete;
    ~Sender() {
      std::lock_guard lock(state_->mutex);
      if (--state_->senders == 0) state_->changed.notify_all();
    }
    void send(T value) const {
      std::lock_guard lock(state_->mutex);
      if (state_->value) return;
      state_->value = std::move(value);
      state_->changed.notify_all();
    }

   private:
    void join() {
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
    std::shared_ptr<State> state_;
  };

  OutcomeChannel() : state_(std::make_shared<State>()) {}

  Sender sender() const { return Sender(state_); }

  // The value, or nothing when the time ran out or every sender is gone.
  std::optional<T> wait_for(std::chrono::steady_clock::duration bound) const {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait_for(lock, bound,
                             [this] { return state_->value || state_->senders == 0; });
    return state_->value;
  }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace zv::docrender

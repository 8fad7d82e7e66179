#include "docrender/turn_gate.hpp"

#include <algorithm>

namespace zv::docrender {

TurnGate::TurnGate(std::size_t at_once, std::size_t waiting)
    : at_once_(std::max<std::size_t>(at_once, 1)), waiting_(std::max<std::size_t>(waiting, 1)) {}

TurnGate::Turn::~Turn() {
  if (gate_ != nullptr) gate_->leave();
}

std::variant<TurnGate::Turn, TurnGate::Refusal> TurnGate::enter(
    std::chrono::steady_clock::duration bound) {
  std::unique_lock lock(mutex_);
  if (queue_.empty() && running_ < at_once_) {
    ++running_;
    return Turn(this);
  }
  if (queue_.size() >= waiting_) return Refusal::Full;
  const std::uint64_t ticket = next_ticket_++;
  queue_.push_back(ticket);
  const bool mine = changed_.wait_for(lock, bound, [&] {
    return queue_.front() == ticket && running_ < at_once_;
  });
  if (!mine) {
    queue_.erase(std::find(queue_.begin(), queue_.end(), ticket));
    // The next in line may be free to go now that this one left the front.
    changed_.notify_all();
    return Refusal::TimedOut;
  }
  queue_.pop_front();
  ++running_;
  // The one behind may go too when more than one place is free.
  changed_.notify_all();
  return Turn(this);
}

std::size_t TurnGate::waiting() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

void TurnGate::leave() {
  {
    std::lock_guard lock(mutex_);
    --running_;
  }
  changed_.notify_all();
}

}  // namespace zv::docrender

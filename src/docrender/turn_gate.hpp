#pragma once
// A gate that lets a few callers through at a time and the rest wait their
// turn in the order they came, each for a bounded time. Work that is heavy
// (a web process per drawing) or that may hang on another machine (a
// stalled print server) goes through one, so that a burst of calls cannot
// take every worker thread or all the memory.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>
#include <variant>

namespace zv::docrender {

class TurnGate {
 public:
  // At most `at_once` callers hold a turn; at most `waiting` more wait for
  // one. Both at least 1.
  TurnGate(std::size_t at_once, std::size_t waiting);
  TurnGate(const TurnGate&) = delete;
  TurnGate& operator=(const TurnGate&) = delete;

  // Held while the caller's work runs; gives the turn to the next in line
  // when it goes.
  class Turn {
   public:
    Turn(Turn&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) {}
    Turn& operator=(Turn&&) = delete;
    ~Turn();

   private:
    friend class TurnGate;
    explicit Turn(TurnGate* gate) : gate_(gate) {}
    TurnGate* gate_;
  };

  enum class Refusal {
    Full,      // too many were waiting already
    TimedOut,  // the turn did not come within the bound
  };

  // The caller's turn, once every earlier caller has had theirs and one of
  // the places is free; waits at most `bound`.
  std::variant<Turn, Refusal> enter(std::chrono::steady_clock::duration bound);

  // How many callers wait for a turn now.
  std::size_t waiting() const;

 private:
  void leave();

  const std::size_t at_once_;
  const std::size_t waiting_;
  // mutex_ guards the three members below it; held only to count and queue.
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t running_ = 0;
  std::deque<std::uint64_t> queue_;  // the waiting callers' tickets, first first
  std::uint64_t next_ticket_ = 0;
};

}  // namespace zv::docrender

/*
 * Exercises a gate that admits a fixed number of callers at once and lines up the rest, with a
 * limit on the line and a time bound for each caller. enter() yields either a turn, which is given
 * back when its holder is destroyed or overwritten, or the reason for a refusal. Tests keep a turn
 * in a local to block the gate, poll waiting() until the line has the wanted length, and then free
 * the place.
 */
#include "docrender/turn_gate.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <variant>
#include <vector>

namespace zv::docrender {
namespace {

using namespace std::chrono_literals;

bool has_turn(const std::variant<TurnGate::Turn, TurnGate::Refusal>& entered) {
  return std::holds_alternative<TurnGate::Turn>(entered);
}

TEST(TurnGate, CallersGetTheirTurnsInTheOrderTheyCame) {
  TurnGate gate(1, 10);
  auto held = gate.enter(1s);
  ASSERT_TRUE(has_turn(held));
  std::mutex mutex;
  std::vector<int> order;
  std::vector<std::thread> callers;
  for (int i = 0; i < 6; ++i) {
    callers.emplace_back([&, i] {
      auto turn = gate.enter(30s);
      EXPECT_TRUE(has_turn(turn));
      // The turn outlives this lock, so the entry is written while the place is still held and the
      // entries follow the order of the turns.
      std::lock_guard lock(mutex);
      order.push_back(i);
    });
    // The next caller comes only once this one waits in line.
    while (gate.waiting() != static_cast<std::size_t>(i + 1)) std::this_thread::sleep_for(1ms);
  }
  held = TurnGate::Refusal::TimedOut;  // gives the turn back
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

TEST(TurnGate, NoMoreThanTheGivenNumberAtOnceAndTheRestAreBounded) {
  TurnGate gate(2, 10);
  std::atomic<int> running{0}, most{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < 8; ++i)
    callers.emplace_back([&] {
      auto turn = gate.enter(30s);
      EXPECT_TRUE(has_turn(turn));
      const int now = ++running;
      int seen = most;
      // A failed exchange reloads seen, so the loop ends once the peak is at least now.
      while (now > seen && !most.compare_exchange_weak(seen, now)) {}
      // Holding the turn for a while makes callers overlap; otherwise the peak might never reach
      // 2.
      std::this_thread::sleep_for(30ms);
      // Counted down before the turn is given back, so a successor cannot push the count above the
      // real number of holders.
      --running;
    });
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(most, 2);

  // Both places taken: a caller is refused once its bound has passed.
  auto first = gate.enter(1s), second = gate.enter(1s);
  const auto start = std::chrono::steady_clock::now();
  auto late = gate.enter(50ms);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
  ASSERT_FALSE(has_turn(late));
  EXPECT_EQ(std::get<TurnGate::Refusal>(late), TurnGate::Refusal::TimedOut);
  EXPECT_EQ(gate.waiting(), 0u);
}

TEST(TurnGate, TooManyWaitingIsRefusedAtOnce) {
  TurnGate gate(1, 1);
  auto held = gate.enter(1s);
  ASSERT_TRUE(has_turn(held));
  std::thread waiting([&] { EXPECT_TRUE(has_turn(gate.enter(30s))); });
  while (gate.waiting() != 1) std::this_thread::sleep_for(1ms);
  const auto start = std::chrono::steady_clock::now();
  auto refused = gate.enter(10s);
  // Far below the 10 s bound, so the refusal did not come from waiting.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  ASSERT_FALSE(has_turn(refused));
  EXPECT_EQ(std::get<TurnGate::Refusal>(refused), TurnGate::Refusal::Full);
  held = TurnGate::Refusal::TimedOut;
  waiting.join();
  // A free place is given even with a bound of zero.
  EXPECT_TRUE(has_turn(gate.enter(0ms)));
}

TEST(TurnGate, OneWhoGivesUpLeavesTheLineAndTheNextStillGoes) {
  TurnGate gate(1, 5);
  auto held = gate.enter(1s);
  std::thread impatient([&] { EXPECT_FALSE(has_turn(gate.enter(300ms))); });
  while (gate.waiting() != 1) std::this_thread::sleep_for(1ms);
  std::atomic<bool> patient_in{false};
  std::thread patient([&] {
    EXPECT_TRUE(has_turn(gate.enter(30s)));
    patient_in = true;
  });
  while (gate.waiting() != 2) std::this_thread::sleep_for(1ms);
  impatient.join();
  EXPECT_EQ(gate.waiting(), 1u);
  // The other caller's departure shortens the line but frees no place.
  EXPECT_FALSE(patient_in);
  held = TurnGate::Refusal::TimedOut;
  patient.join();
  EXPECT_TRUE(patient_in);
}

}  // namespace
}  // namespace zv::docrender

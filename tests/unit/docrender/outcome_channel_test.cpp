/*
 * Checks a channel that carries one outcome from any of several senders to one waiter. A wait ends
 * with the first value sent, or empty when the last sender is gone or the time is up.
 */
#include "docrender/outcome_channel.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

namespace zv::docrender {
namespace {

using namespace std::chrono_literals;

TEST(OutcomeChannel, FirstValueWins) {
  OutcomeChannel<int> channel;
  auto sender = channel.sender();
  auto copy = sender;
  copy.send(1);
  sender.send(2);
  EXPECT_EQ(channel.wait_for(10s), 1);
}

TEST(OutcomeChannel, EndsWithoutValueWhenEverySenderIsGone) {
  OutcomeChannel<int> channel;
  // Held in an optional so the other thread can destroy the only sender at a chosen moment.
  std::optional<OutcomeChannel<int>::Sender> sender(channel.sender());
  std::thread dropper([&sender] {
    std::this_thread::sleep_for(50ms);
    sender.reset();
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(channel.wait_for(60s), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  dropper.join();
}

TEST(OutcomeChannel, EndsWithoutValueWhenTimeIsUp) {
  OutcomeChannel<int> channel;
  // Kept alive through the wait, so only the time limit can end it.
  auto sender = channel.sender();
  EXPECT_EQ(channel.wait_for(20ms), std::nullopt);
  sender.send(3);  // too late: nobody is waiting, nothing breaks
}

TEST(OutcomeChannel, ValueFromAnotherThread) {
  OutcomeChannel<int> channel;
  std::thread sender([s = channel.sender()] { s.send(7); });
  EXPECT_EQ(channel.wait_for(60s), 7);
  sender.join();
}

}  // namespace
}  // namespace zv::docrender

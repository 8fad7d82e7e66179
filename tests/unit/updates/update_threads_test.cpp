#include "updates/update_threads.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace zv::updates {
namespace {

using namespace std::chrono_literals;

TEST(UpdateThreads, TheLoopChecksAtOnceAndEachPeriodUntilStopped) {
  auto threads = std::make_shared<UpdateThreads>();
  std::atomic<int> checks{0};
  ASSERT_TRUE(threads->start([&] { run_check_loop(*threads, 20ms, [&] { ++checks; }); }));
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (checks < 3 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  EXPECT_GE(checks.load(), 3);
  EXPECT_TRUE(threads->stop_and_wait(30s));
  int after = checks;
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(checks.load(), after);
  // Nothing new starts once stopping.
  EXPECT_FALSE(threads->start([] {}));
}

TEST(UpdateThreads, AStopEndsTheLongSleepAtOnce) {
  auto threads = std::make_shared<UpdateThreads>();
  std::atomic<int> checks{0};
  ASSERT_TRUE(
      threads->start([&] { run_check_loop(*threads, std::chrono::hours(6), [&] { ++checks; }); }));
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (checks < 1 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(threads->stop_and_wait(30s));
  EXPECT_EQ(checks.load(), 1);
}

TEST(UpdateThreads, TheExitWaitIsBounded) {
  auto threads = std::make_shared<UpdateThreads>();
  std::atomic<bool> release{false};
  ASSERT_TRUE(threads->start([&] {
    while (!release) std::this_thread::sleep_for(1ms);
  }));
  EXPECT_FALSE(threads->stop_and_wait(50ms));
  release = true;
  EXPECT_TRUE(threads->stop_and_wait(30s));
}

}  // namespace
}  // namespace zv::updates

#include "updates/update_threads.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "common/task_group.hpp"

namespace zv::updates {
namespace {

using namespace std::chrono_literals;

TEST(UpdateCheckLoop, ChecksAtOnceAndEachPeriodUntilStopped) {
  TaskGroup tasks;
  std::atomic<int> checks{0};
  ASSERT_TRUE(tasks.start("update-check thread", [&](std::stop_token stop) {
    run_check_loop(stop, 20ms, [&] { ++checks; });
  }));
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (checks < 3 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  EXPECT_GE(checks.load(), 3);
  ASSERT_TRUE(tasks.stop_and_join(30s));
  int after = checks;
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(checks.load(), after);
}

TEST(UpdateCheckLoop, AStopEndsTheSixHourSleepAtOnce) {
  TaskGroup tasks;
  std::atomic<int> checks{0};
  ASSERT_TRUE(tasks.start("update-check thread", [&](std::stop_token stop) {
    run_check_loop(stop, std::chrono::hours(6), [&] { ++checks; });
  }));
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (checks < 1 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  auto asked = std::chrono::steady_clock::now();
  ASSERT_TRUE(tasks.stop_and_join(30s));
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);
  EXPECT_EQ(checks.load(), 1);
}

}  // namespace
}  // namespace zv::updates

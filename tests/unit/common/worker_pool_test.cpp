#include "common/worker_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>

namespace zv {
namespace {

TEST(WorkerPool, RunsEverythingHandedOverBeforeItEnds) {
  std::atomic<int> done = 0;
  {
    WorkerPool pool(3, 1);
    for (int i = 0; i < 200; ++i) pool.submit([&] { done.fetch_add(1); });
  }
  EXPECT_EQ(done.load(), 200);
}

TEST(WorkerPool, GrowsSoBlockedWorkDoesNotHoldUpTheNext) {
  // Eight tasks that each wait for all eight to be running at once: only a
  // pool that grows past its idle threads finishes them.
  WorkerPool pool(16, 2);
  std::latch all_running(8);
  std::atomic<int> finished = 0;
  for (int i = 0; i < 8; ++i)
    pool.submit([&] {
      all_running.arrive_and_wait();
      finished.fetch_add(1);
    });
  for (int i = 0; i < 500 && finished.load() < 8; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(finished.load(), 8);
}

}  // namespace
}  // namespace zv

#include "common/worker_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

#include "../../support/test_latch.hpp"

namespace zv {
namespace {

TEST(WorkerPool, RunsEverythingHandedOverBeforeItEnds) {
  std::atomic<int> done = 0;
  {
    WorkerPool pool(3, 1);
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(pool.submit([&] { done.fetch_add(1); }));
  }
  EXPECT_EQ(done.load(), 200);
}

TEST(WorkerPool, GrowsSoBlockedWorkDoesNotHoldUpTheNext) {
  // Eight tasks that each wait for all eight to be running at once: only a
  // pool that grows past its idle threads finishes them.
  WorkerPool pool(16, 2);
  test::Latch all_running(8);
  std::atomic<int> finished = 0;
  for (int i = 0; i < 8; ++i)
    ASSERT_TRUE(pool.submit([&] {
      (void)all_running.arrive_and_wait();
      finished.fetch_add(1);
    }));
  for (int i = 0; i < 500 && finished.load() < 8; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(finished.load(), 8);
}

TEST(WorkerPool, WorkThatThrowsDoesNotEndTheProgramOrItsThread) {
  WorkerPool pool(1, 1);
  std::atomic<int> done = 0;
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(pool.submit([] { throw std::runtime_error("the disk is gone"); }));
  ASSERT_TRUE(pool.submit([] { throw 7; }));
  ASSERT_TRUE(pool.submit([&] { done.fetch_add(1); }));
  // The pool runs everything handed over before its destructor returns.
  for (int i = 0; i < 3000 && done.load() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const std::string logged = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(done.load(), 1) << "the thread did not carry on after the failures";
  EXPECT_NE(logged.find("zentavo: background work failed: the disk is gone"), std::string::npos)
      << logged;
}

TEST(WorkerPool, StopDropsQueuedWorkRefusesNewWorkAndJoinsWithinItsDeadline) {
  WorkerPool pool(1, 1);
  test::Latch started(1);
  std::atomic<bool> release = false, stopped_seen = false, queued_ran = false;
  struct Owed {  // stands in for a reply owed to a page
    std::atomic<bool>* dropped;
    ~Owed() { *dropped = true; }
  };
  std::atomic<bool> dropped = false;
  ASSERT_TRUE(pool.submit([&, token = pool.stop_token()] {
    started.count_down();
    // Long work that looks at the pool's stop.
    while (!token.stop_requested() && !release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    stopped_seen = token.stop_requested();
  }));
  ASSERT_TRUE(started.wait());
  ASSERT_TRUE(pool.submit([&, owed = std::make_shared<Owed>(Owed{&dropped})] { queued_ran = true; }));
  const auto before = std::chrono::steady_clock::now();
  ASSERT_TRUE(pool.stop_and_join(std::chrono::seconds(30)).has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
  EXPECT_TRUE(stopped_seen);
  EXPECT_FALSE(queued_ran);
  EXPECT_TRUE(dropped) << "queued work was not destroyed, so its answer would never come";
  auto late = pool.submit([] {});
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error(), "Zentavo is closing.");
}

TEST(WorkerPool, WorkThatIgnoresTheStopIsNamedByTheDeadline) {
  WorkerPool pool(1, 1);
  test::Latch started(1);
  std::atomic<bool> release = false;
  // Released however the test ends, so a failed assertion cannot leave the
  // pool's destructor joining work that never returns.
  struct Release {
    std::atomic<bool>& flag;
    ~Release() { flag = true; }
  };
  ASSERT_TRUE(pool.submit([&] {
    started.count_down();
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }));
  Release release_on_exit{release};
  ASSERT_TRUE(started.wait());
  auto stopped = pool.stop_and_join(std::chrono::milliseconds(50));
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error(), "These did not stop within 50 ms: \"a worker\"");
  release = true;  // the destructor joins it
}

}  // namespace
}  // namespace zv

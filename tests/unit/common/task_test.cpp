/*
 * Checks how named work on its own thread is started, asked to stop and joined, alone and in a
 * group. The stop request travels through the token given to the work, and a join has a deadline,
 * so a test can tell work that woke from work that merely ran out of time. The last test uses a
 * group to put load on a guarded value.
 */
#include "common/task.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "common/guarded.hpp"
#include "common/task_group.hpp"

namespace zv {
namespace {

using namespace std::chrono_literals;

TEST(Task, AStopRequestWakesItsWaitsAtOnce) {
  // A delay and a condition wait, each of an hour: both end on the request.
  for (int kind = 0; kind < 2; ++kind) {
    std::atomic<bool> woke = false;
    auto task = Task::start("waiter", [&](std::stop_token token) {
      if (kind == 0) {
        woke = wait_for_stop(token, std::chrono::hours(1));
      } else {
        std::mutex mutex;
        std::condition_variable_any cv;
        std::unique_lock lock(mutex);
        // The predicate is never true, so only the stop request or the full hour can end this
        // wait.
        cv.wait_for(lock, token, std::chrono::hours(1), [] { return false; });
        woke = token.stop_requested();
      }
    });
    ASSERT_TRUE(task.has_value()) << task.error();
    const auto begin = std::chrono::steady_clock::now();
    ASSERT_TRUE(task->stop_and_join(5s).has_value());
    // Well under the 5 s deadline, so the request itself must have ended the hour's wait.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 2s);
    EXPECT_TRUE(woke);
    EXPECT_FALSE(task->joinable());
  }
}

TEST(Task, WorkThatIgnoresTheStopIsNamedAndStillJoinedLater) {
  std::atomic<bool> release = false;
  auto task = Task::start("stubborn", [&](std::stop_token) {
    while (!release) std::this_thread::sleep_for(1ms);
  });
  ASSERT_TRUE(task.has_value());
  auto stopped = task->stop_and_join(50ms);
  ASSERT_FALSE(stopped.has_value());
  EXPECT_NE(stopped.error().find("\"stubborn\""), std::string::npos);
  // A missed deadline leaves the thread attached to the task, so a later join can still succeed.
  EXPECT_TRUE(task->joinable());
  // The work reads this flag by reference and ends only once it is set, so it has to come before
  // the join.
  release = true;
  EXPECT_TRUE(task->join_for(5s).has_value());
}

TEST(Task, WorkThatThrowsEndsLikeWorkThatReturns) {
  auto task = Task::start("thrower", [](std::stop_token) { throw std::runtime_error("disk on fire"); });
  ASSERT_TRUE(task.has_value());
  EXPECT_TRUE(task->join_for(5s).has_value());
}

TEST(Task, StopOfWorkAlreadyDoneAndOfNoTaskSucceeds) {
  Task none;
  // A task that was never started has nothing to wait for, so even a deadline of zero is met.
  EXPECT_TRUE(none.stop_and_join(0ms).has_value());
  auto task = Task::start("quick", [](std::stop_token) {});
  ASSERT_TRUE(task.has_value());
  EXPECT_TRUE(task->join_for(5s).has_value());
  EXPECT_TRUE(task->stop_and_join(0ms).has_value());
}

TEST(TaskGroup, ReapsFinishedTasksAndStopsTheRestWithinOneDeadline) {
  TaskGroup group;
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(group.start("quick", [](std::stop_token) {}).has_value());
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(group.start("sleeper", [](std::stop_token t) { (void)wait_for_stop(t, std::chrono::hours(1)); })
                    .has_value());
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_TRUE(group.stop_and_join(5s).has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 2s);
  EXPECT_EQ(group.size(), 0u);
  // A stopped group takes no new work.
  EXPECT_FALSE(group.start("late", [](std::stop_token) {}).has_value());
}

TEST(Guarded, ValueIsReachedOnlyUnderItsLock) {
  Guarded<int> counter(0);
  TaskGroup group;
  for (int i = 0; i < 4; ++i)
    ASSERT_TRUE(group.start("adder", [&](std::stop_token) {
                  for (int n = 0; n < 10000; ++n) counter.with([](int& v) { ++v; });
                }).has_value());
  ASSERT_TRUE(group.stop_and_join(10s).has_value());
  // Four tasks add 10000 each; an increment made outside the lock could be lost and leave less
  // than 40000.
  EXPECT_EQ(*counter.lock(), 40000);
}

}  // namespace
}  // namespace zv

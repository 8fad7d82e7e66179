/*
 * Checks how callers on several threads share the runs of one query, and when they are refused or
 * time out. HeldQuery makes the overlap repeatable: a run ends only once its number is released,
 * so the first two tests wait for a run to start and for callers to line up before they go on. An
 * answer is the run's own number and so shows which run served a caller.
 */
#include "docrender/shared_query.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace zv::docrender {
namespace {

using namespace std::chrono_literals;

// A query that answers with its own run number, held until the test lets
// each run end.
struct HeldQuery {
  std::mutex mutex;
  std::condition_variable changed;
  int started = 0;
  int released = 0;
  bool throw_next = false;

  Result<int> run() {
    std::unique_lock lock(mutex);
    const int index = ++started;
    changed.notify_all();
    // Releases are cumulative: after release(2) runs 1 and 2 pass, while run 3 would still block.
    changed.wait(lock, [&] { return released >= index; });
    if (throw_next) {
      throw_next = false;
      throw std::runtime_error("the print server went away");
    }
    return index;
  }
  void wait_started(int n) {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return started >= n; }));
  }
  void release(int n) {
    std::lock_guard lock(mutex);
    released = n;
    changed.notify_all();
  }
};

void wait_waiting(const SharedQuery<int>& query, std::size_t n) {
  // Bounded at 30000 sleeps of 1 ms, so a caller that never lines up fails the test instead of
  // hanging it.
  for (int i = 0; i < 30000 && query.waiting() != n; ++i) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(query.waiting(), n);
}

TEST(SharedQuery, CallersWhoAskTogetherShareOneFreshQuery) {
  HeldQuery held;
  SharedQuery<int> query([&] { return held.run(); }, 30s, 16, "no answer", "busy");
  std::vector<Result<int>> answers(6, fail(std::string("not answered")));
  std::jthread first([&] { answers[0] = query.get(); });
  held.wait_started(1);
  // These ask while the first query runs: its answer may be older than
  // their question, so they must share the next one.
  std::vector<std::jthread> later;
  for (int i = 1; i < 6; ++i) later.emplace_back([&, i] { answers[i] = query.get(); });
  wait_waiting(query, 5);
  held.release(1);
  held.wait_started(2);
  held.release(2);
  first.join();
  // Destroying a jthread joins it, so the answers are complete before they are read.
  later.clear();
  ASSERT_TRUE(answers[0].has_value());
  EXPECT_EQ(*answers[0], 1);
  for (int i = 1; i < 6; ++i) {
    ASSERT_TRUE(answers[i].has_value()) << answers[i].error();
    EXPECT_EQ(*answers[i], 2) << "caller " << i << " got an answer older than its question";
  }
  EXPECT_EQ(held.started, 2) << "six callers cost more than two queries";
}

TEST(SharedQuery, TooManyWaitingAreToldBusyAndAHungQueryEndsTheWaitAtTheBound) {
  HeldQuery held;
  SharedQuery<int> query([&] { return held.run(); }, 200ms, 1, "no answer", "busy");
  std::jthread first([&] { (void)query.get(); });
  held.wait_started(1);
  // Starts as a success, so the failure checked below must come from get().
  Result<int> waited = 0;
  std::jthread second([&] { waited = query.get(); });
  // The caller whose query is running is not counted, so one more caller already fills the limit
  // of 1.
  wait_waiting(query, 1);
  auto refused = query.get();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "busy");
  second.join();  // the running query never ends within the bound
  ASSERT_FALSE(waited.has_value());
  EXPECT_EQ(waited.error(), "no answer");
  held.release(1);
}

TEST(SharedQuery, AQueryThatThrowsAnswersWithItsTextAndTheNextRunsAfresh) {
  HeldQuery held;
  held.throw_next = true;
  // Released ahead of time, so neither run blocks and one thread is enough.
  held.release(2);
  SharedQuery<int> query([&] { return held.run(); }, 30s, 4, "no answer", "busy");
  auto failed = query.get();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "the print server went away");
  auto next = query.get();
  ASSERT_TRUE(next.has_value());
  // The run that threw had already taken number 1.
  EXPECT_EQ(*next, 2);
}

}  // namespace
}  // namespace zv::docrender

// Waits that wake on their event or on a stop request, whichever comes
// first: on descriptors, on a child and on another process (the port
// probes are in loopback_test.cpp).

#include "platform/process/stop_wait.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <vector>
#include <thread>

#include "platform/process/child_process.hpp"
#include "platform/process/other_process.hpp"

namespace zv::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::filesystem::path helper = ZV_TEST_CHILD;

struct PipeEnds {
  UniqueFd read, write;
  PipeEnds() {
    int fds[2];
    // O_CLOEXEC keeps a spawned program from inheriting an end; a stray copy of the write end
    // would hold off end of file after ours closes.
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    read.reset(fds[0]);
    write.reset(fds[1]);
  }
};

// Requests a stop from another thread after `after`, as an owner would.
class LaterStop {
 public:
  explicit LaterStop(std::chrono::milliseconds after)
      : thread_([this, after] {
          std::this_thread::sleep_for(after);
          source_.request_stop();
        }) {}
  // Blocks until the sleep is over, so source_ outlives the thread's use of it.
  ~LaterStop() { thread_.join(); }
  std::stop_token token() const { return source_.get_token(); }

 private:
  // Must stay above thread_: members are built in this order, and the thread uses source_ once its
  // sleep ends.
  std::stop_source source_;
  std::thread thread_;
};

TEST(StopWait, EndsOnItsEventOnAStopOrAtItsLimit) {
  PipeEnds idle, busy, closed;
  // This byte is never read, so busy stays readable for both cases that use it.
  ASSERT_EQ(::write(busy.write.get(), "x", 1), 1);
  closed.write.reset();  // end of file counts as readable
  std::stop_source stopped;
  stopped.request_stop();
  struct Case {
    const char* what;
    std::vector<int> fds;
    // An empty {} token has no stop state, so those cases can end only by an event or at the 50 ms
    // limit.
    std::stop_token token;
    WaitEnd end;
    // Position in fds of the ready descriptor: {-1, closed.read} gives 1, since the -1 is passed
    // over but still counted. The other endings expect 0.
    std::size_t index;
  } cases[] = {
      {"data waiting", {idle.read.get(), busy.read.get()}, {}, WaitEnd::Ready, 1},
      {"a closed writer", {-1, closed.read.get()}, {}, WaitEnd::Ready, 1},
      {"nothing happens", {idle.read.get()}, {}, WaitEnd::TimedOut, 0},
      {"stopped before the wait, with data waiting", {busy.read.get()}, stopped.get_token(),
       WaitEnd::Stopped, 0},
  };
  for (const auto& c : cases) {
    const StopWake wake(c.token);
    auto outcome = wait_readable(c.fds, wake, 50ms);
    ASSERT_TRUE(outcome) << c.what << ": " << outcome.error();
    EXPECT_EQ(outcome->end, c.end) << c.what;
    EXPECT_EQ(outcome->index, c.index) << c.what;
  }
}

TEST(StopWait, AStopFromAnotherThreadWakesEveryKindOfWaitAtOnce) {
  auto sleeper = ChildProcess::spawn({.program = helper, .arguments = {"sleep", "60000"}});
  ASSERT_TRUE(sleeper) << sleeper.error();
  auto other = OtherProcess::open(sleeper->id());
  ASSERT_TRUE(other) << other.error();
  PipeEnds idle;

  // Each waits an hour for something that never comes.
  struct Case {
    const char* what;
    std::function<void(const std::stop_token&)> wait;
  } cases[] = {
      {"a descriptor",
       [&](const std::stop_token& token) {
         auto outcome = wait_readable(idle.read.get(), token, std::chrono::hours(1));
         ASSERT_TRUE(outcome);
         EXPECT_EQ(outcome->end, WaitEnd::Stopped);
       }},
      {"a child",
       [&](const std::stop_token& token) {
         auto outcome = sleeper->wait_for(std::chrono::hours(1), token);
         ASSERT_TRUE(outcome);
         EXPECT_FALSE(outcome->has_value());
       }},
      {"another process",
       [&](const std::stop_token& token) {
         // false says only that the process has not ended; the timing below shows that the stop
         // ended the wait.
         EXPECT_FALSE(other->wait_for_end(std::chrono::hours(1), token));
       }},
  };
  for (const auto& c : cases) {
    LaterStop stop(100ms);
    const auto before = Clock::now();
    c.wait(stop.token());
    const auto took = Clock::now() - before;
    // The sleep in LaterStop may start before `before` is read, so slightly less than 100 ms can
    // be measured; hence 90.
    EXPECT_GE(took, 90ms) << c.what << " ended before the stop";
    // The margin only keeps a loaded machine from failing this.
    EXPECT_LT(took, 2s) << c.what << " did not wake on the stop";
  }
  ASSERT_TRUE(sleeper->terminate());
  // The temporary source is gone once its token is taken and no stop was requested, so no stop can
  // cut this wait short.
  EXPECT_TRUE(other->wait_for_end(30s, std::stop_source().get_token()));
  auto ended = sleeper->wait_for(30s, std::stop_source().get_token());
  ASSERT_TRUE(ended);
  ASSERT_TRUE(ended->has_value());
  EXPECT_EQ((*ended)->code, 1);
}

TEST(StopWait, AChildsEndWakesTheWaitBeforeItsLimit) {
  auto child = ChildProcess::spawn({.program = helper, .arguments = {"sleep", "100"}});
  ASSERT_TRUE(child) << child.error();
  // Kept alive but never asked to stop, so the wait has to watch a token that could still fire and
  // yet wake on the child's end.
  std::stop_source never;
  const auto before = Clock::now();
  auto ended = child->wait_for(std::chrono::hours(1), never.get_token());
  ASSERT_TRUE(ended) << ended.error();
  ASSERT_TRUE(ended->has_value());
  EXPECT_EQ((*ended)->code, 0);
  EXPECT_LT(Clock::now() - before, 10s);
}

}  // namespace
}  // namespace zv::platform

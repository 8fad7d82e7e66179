// Loopback ports and the readiness wait, against real sockets and children.

#include "platform/net/loopback.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <stop_token>
#include <chrono>
#include <thread>

#include "platform/fs/unique_fd.hpp"
#include "platform/process/child_process.hpp"
#include "platform/process/readiness.hpp"

namespace zv::platform {
namespace {

using namespace std::chrono;

UniqueFd listen_on(std::uint16_t port) {
  UniqueFd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(sock.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(sock.get(), 8) != 0)
    return UniqueFd();
  return sock;
}

ChildProcess helper(std::vector<std::string> arguments) {
  SpawnOptions options;
  options.program = ZV_TEST_CHILD;
  options.arguments = std::move(arguments);
  return std::move(ChildProcess::spawn(options).value());
}

TEST(Loopback, FreePortCanBeListenedOn) {
  auto port = free_local_port();
  ASSERT_TRUE(port) << port.error();
  EXPECT_GT(*port, 0);
  EXPECT_TRUE(listen_on(*port));
}

TEST(Loopback, ConnectSucceedsOnlyWhereSomethingListens) {
  auto port = free_local_port().value();
  // The same port is probed before and after listen_on, so the listener is the only thing that
  // differs between the two answers.
  EXPECT_FALSE(connect_loopback(port, milliseconds(300)));
  auto listener = listen_on(port);
  ASSERT_TRUE(listener);
  EXPECT_TRUE(connect_loopback(port, milliseconds(300)));
}

TEST(WaitUntilListening, ReadyWhenTheChildListens) {
  auto port = free_local_port().value();
  auto listener = listen_on(port);
  // This child only sleeps; the test itself holds the listener. Ready therefore depends on the
  // port answering while the child lives, not on which process owns the socket.
  auto child = helper({"sleep", "10000"});
  EXPECT_EQ(wait_until_listening(port, 5, child), ReadyWait::Ready);
  (void)child.terminate();
  (void)child.wait();
}

TEST(WaitUntilListening, ExitedWhenTheChildEndsFirst) {
  auto port = free_local_port().value();
  auto child = helper({"exit", "75"});
  auto start = steady_clock::now();
  EXPECT_EQ(wait_until_listening(port, 30, child), ReadyWait::Exited);
  EXPECT_LT(steady_clock::now() - start, seconds(5));  // noticed on a probe, not at the limit
  // The exit code must still be readable after the wait has noticed the exit, so
  // wait_until_listening may not use it up.
  EXPECT_EQ(child.wait()->code, 75);
}

TEST(WaitUntilListening, TimedOutAfterTheLimitInWholeSeconds) {
  auto port = free_local_port().value();
  auto child = helper({"sleep", "10000"});
  auto start = steady_clock::now();
  EXPECT_EQ(wait_until_listening(port, 1, child), ReadyWait::TimedOut);
  EXPECT_GE(steady_clock::now() - start, seconds(1));
  (void)child.terminate();
  (void)child.wait();
}

TEST(WaitUntilListening, AStopRequestEndsTheWaitEarly) {
  auto port = free_local_port().value();
  auto child = helper({"sleep", "10000"});
  std::stop_source stop;
  std::thread requester([&] {
    std::this_thread::sleep_for(milliseconds(300));
    stop.request_stop();
  });
  auto start = steady_clock::now();
  // A stop has no result of its own: it comes back as TimedOut, so only the elapsed time tells it
  // from the 60-second limit.
  EXPECT_EQ(wait_until_listening(port, 60, child, stop.get_token()), ReadyWait::TimedOut);
  // It wakes on the request itself, not on its next probe.
  EXPECT_LT(steady_clock::now() - start, seconds(2));
  // The thread uses stop by reference and must be joined before either goes out of scope;
  // destroying a joinable std::thread ends the program.
  requester.join();
  (void)child.terminate();
  (void)child.wait();
}

TEST(ReadinessNotice, AChildSaysItIsReadyThroughItsPrivateSocket) {
  struct Case {
    const char* message;
    bool ready;
  } cases[] = {
      {"STATUS=starting", false},
      {"READY=1\nSTATUS=Taking your SQL requests now...", true},
      {"STATUS=x\nREADY=1", true},
      {"READY=10", false},
  };
  // READY=1 counts only as a whole line, at any place in the message: "READY=10" starts with the
  // same text and must not match.
  for (const auto& c : cases) {
    auto notice = ReadinessNotice::create();
    ASSERT_TRUE(notice) << notice.error();
    const auto [name, path] = notice->environment();
    EXPECT_EQ(name, "NOTIFY_SOCKET");
    auto child = ChildProcess::spawn({.program = ZV_TEST_CHILD,
                                      .arguments = {"notify", c.message},
                                      .environment = {{name, path}}});
    ASSERT_TRUE(child) << child.error();
    // Once the child has exited, its message is already queued in the socket, so drain_ready can
    // be asked straight away.
    auto status = child->wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 0) << c.message;
    EXPECT_EQ(notice->drain_ready(), c.ready) << c.message;
  }
}

}  // namespace
}  // namespace zv::platform

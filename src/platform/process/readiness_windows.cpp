#include <chrono>
#include <thread>

#include "platform/net/loopback.hpp"
#include "platform/process/readiness.hpp"

// Windows servers have no readiness socket to write to (the NOTIFY_SOCKET
// convention is a Linux one): there the open port alone says a child is ready.

namespace zv::platform {

Result<ReadinessNotice> ReadinessNotice::create() {
  return fail("no readiness notification on this platform");
}

std::pair<std::string, std::string> ReadinessNotice::environment() const { return {}; }

bool ReadinessNotice::drain_ready() { return false; }

void clear_abandoned_notices() {}

ReadyWait wait_until_listening(std::uint16_t port, unsigned limit_seconds, ChildProcess& child,
                               const std::stop_token& token, ReadinessNotice*) {
  using namespace std::chrono;
  constexpr auto connect_limit = milliseconds(300);
  constexpr auto probe_interval = milliseconds(10);
  const auto start = steady_clock::now();
  for (;;) {
    if (duration_cast<seconds>(steady_clock::now() - start).count() >= limit_seconds)
      return ReadyWait::TimedOut;
    if (token.stop_requested()) return ReadyWait::TimedOut;
    if (connect_loopback(port, connect_limit)) return ReadyWait::Ready;
    // Waiting on the child between probes notices its end, and a stop, at once.
    auto status = child.wait_for(probe_interval, token);
    // An error while asking counts as the child still running.
    if (status && status->has_value()) return ReadyWait::Exited;
    if (!status) std::this_thread::sleep_for(probe_interval);
  }
}

}  // namespace zv::platform

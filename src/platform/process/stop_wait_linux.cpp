/*
 * Turns a stop request into a readable eventfd, so that one poll call waits for descriptors and a
 * stop together. StopWake registers a callback that writes to the eventfd; the span overload of
 * wait_readable polls it after the caller's descriptors, and the other overloads end there. The
 * token, not the eventfd, decides whether a stop is reported. Nothing here reads the eventfd back,
 * so after a stop it stays readable for later waits on the same StopWake.
 */
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "platform/os_error.hpp"
#include "platform/process/stop_wait.hpp"

namespace zv::platform {

namespace {
// Sets the eventfd; a full counter is still readable, so any failure is harmless.
struct Notify {
  int fd;
  void operator()() const noexcept {
    const std::uint64_t one = 1;
    (void)!::write(fd, &one, sizeof one);
  }
};
}  // namespace

struct StopWake::Callback {
  Callback(const std::stop_token& token, int fd) : callback(token, Notify{fd}) {}
  std::stop_callback<Notify> callback;
};

StopWake::StopWake(std::stop_token token) : token_(std::move(token)) {
  if (!token_.stop_possible()) return;
  event_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  // The callback runs at once when the stop was requested already.
  if (event_) callback_ = std::make_unique<Callback>(token_, event_.get());
}

StopWake::~StopWake() { callback_.reset(); }

Result<WaitOutcome> wait_readable(std::span<const int> fds, const StopWake& wake,
                                  std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + limit;
  std::vector<pollfd> entries;
  std::vector<std::size_t> index_of;
  entries.reserve(fds.size() + 1);
  for (std::size_t i = 0; i < fds.size(); ++i) {
    if (fds[i] < 0) continue;
    entries.push_back({fds[i], POLLIN, 0});
    // Skipped descriptors shift the positions: for {-1, 7}, entry 0 is descriptor 7 and
    // index_of[0] is 1, the caller's index.
    index_of.push_back(i);
  }
  const std::size_t own = entries.size();
  if (wake.fd() >= 0) entries.push_back({wake.fd(), POLLIN, 0});
  for (;;) {
    if (wake.stop_requested()) return WaitOutcome{WaitEnd::Stopped, 0};
    // Rounded up, because 0.4 ms cut down to 0 would make poll return at once and the loop spin
    // until the deadline.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    const int timeout = static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
    for (auto& entry : entries) entry.revents = 0;
    const int rc = ::poll(entries.data(), entries.size(), timeout);
    if (rc < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error());
    }
    if (wake.stop_requested()) return WaitOutcome{WaitEnd::Stopped, 0};
    for (std::size_t i = 0; i < own; ++i)
      if (entries[i].revents != 0) return WaitOutcome{WaitEnd::Ready, index_of[i]};
    if (rc == 0 && left <= 0) return WaitOutcome{WaitEnd::TimedOut, 0};
    // A limit above the 1 << 30 ms cap outlasts a single poll, so a timeout before the deadline
    // goes round again.
    if (rc == 0 && Clock::now() >= deadline) return WaitOutcome{WaitEnd::TimedOut, 0};
  }
}

Result<WaitOutcome> wait_readable(std::initializer_list<int> fds, const StopWake& wake,
                                  std::chrono::milliseconds limit) {
  return wait_readable(std::span<const int>(fds.begin(), fds.size()), wake, limit);
}

Result<WaitOutcome> wait_readable(int fd, const std::stop_token& token,
                                  std::chrono::milliseconds limit) {
  const StopWake wake(token);
  return wait_readable({fd}, wake, limit);
}

}  // namespace zv::platform

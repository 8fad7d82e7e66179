#pragma once
// Waits on descriptors that also wake at once on a stop request: a pipe
// reader, a child's process descriptor or a socket waits for its event or for
// its owner's request to stop, whichever comes first, and never on a timer
// tick.
//
//   platform::StopWake wake(token);             // once per loop, not per wait
//   auto ready = platform::wait_readable({pipe_fd}, wake, 30s);
//   if (!ready) ...                              // the system's error text
//   else if (ready->end == platform::WaitEnd::Stopped) return;
//
// Readable means what poll() means: data to read, end of file, a hang-up or
// an error; the read that follows tells which. A process descriptor becomes
// readable when its process ends.

#include <chrono>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <span>
#include <stop_token>

#include "common/result.hpp"
#include "platform/fs/unique_fd.hpp"

namespace zv::platform {

// A descriptor that becomes readable once a stop is requested on the token
// (an eventfd set from a std::stop_callback). A token that can never be
// stopped needs no descriptor, and a wait then ends only on its event or its
// time.
class StopWake {
 public:
  explicit StopWake(std::stop_token token);
  ~StopWake();
  StopWake(const StopWake&) = delete;
  StopWake& operator=(const StopWake&) = delete;

  // -1 when the token cannot be stopped (or no eventfd could be made: the
  // waits then also look at the token on every return of poll, which a
  // caller's own limit bounds).
  int fd() const { return event_.get(); }
  bool stop_requested() const { return token_.stop_requested(); }
  const std::stop_token& token() const { return token_; }

 private:
  struct Callback;
  std::stop_token token_;
  UniqueFd event_;
  // Destroyed before event_: a running callback finishes before the
  // descriptor closes.
  std::unique_ptr<Callback> callback_;
};

enum class WaitEnd {
  Ready,     // one of the descriptors is readable: `index` says which
  Stopped,   // a stop was requested (also when it had been before the wait)
  TimedOut,  // the limit passed
};

struct WaitOutcome {
  WaitEnd end = WaitEnd::TimedOut;
  std::size_t index = 0;  // with Ready: the first readable descriptor
};

// Waits at most `limit` until one of the descriptors is readable or a stop
// is requested. Interrupted calls are resumed with the time that is left.
// Negative descriptors are skipped. A stop wins over a ready descriptor when
// both are seen at once.
[[nodiscard]] Result<WaitOutcome> wait_readable(std::span<const int> fds, const StopWake& wake,
                                                std::chrono::milliseconds limit);
[[nodiscard]] Result<WaitOutcome> wait_readable(std::initializer_list<int> fds,
                                                const StopWake& wake,
                                                std::chrono::milliseconds limit);

// The same for a single wait: makes its own StopWake.
[[nodiscard]] Result<WaitOutcome> wait_readable(int fd, const std::stop_token& token,
                                                std::chrono::milliseconds limit);

}  // namespace zv::platform

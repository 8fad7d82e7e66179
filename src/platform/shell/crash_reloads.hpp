#pragma once
// Whether a window whose page's process crashed loads its page again: a
// till left on a blank window after a crash helps nobody, but a page that
// brings its process down every time must not reload for ever. At most
// three reloads within a minute; a crash after a quiet minute reloads again.

#include <chrono>
#include <vector>

namespace zv::shell {

class CrashReloads {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int reloads_at_most = 3;
  static constexpr std::chrono::seconds within{60};

  // True when the page is to be loaded again now; counts that reload.
  bool allow(Clock::time_point now);

 private:
  std::vector<Clock::time_point> recent_;
};

}  // namespace zv::shell

// Waits on descriptors that wake on a stop request, on Windows: each wait
// sets up an event of its own from the token (a std::stop_callback) and waits
// on it beside the descriptors' handles with WaitForMultipleObjects. A
// descriptor that stands for a process (a child's end descriptor, a process
// of an earlier run: process_descriptor_windows.hpp) is waited for through
// its process handle, which Windows signals when the process ends. Only
// handles Windows signals are waited for this way; a pipe's or a file's
// handle is signalled whenever it is idle, so such a descriptor reads as
// ready at once, and the read that follows tells. No descriptor of this
// build's callers is a pipe.

#include <windows.h>

#include <io.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/os_error_windows.hpp"
#include "platform/process/process_descriptor_windows.hpp"
#include "platform/process/stop_wait.hpp"

namespace zv::platform {

struct StopWake::Callback {};

// Nothing to hold: a wait makes its event from the token.
StopWake::StopWake(std::stop_token token) : token_(std::move(token)) {}

StopWake::~StopWake() = default;

namespace {
struct OwnedEvent {
  HANDLE handle = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ~OwnedEvent() {
    if (handle != nullptr) CloseHandle(handle);
  }
  OwnedEvent() = default;
  OwnedEvent(const OwnedEvent&) = delete;
  OwnedEvent& operator=(const OwnedEvent&) = delete;
};

struct SetOnStop {
  HANDLE event;
  void operator()() const noexcept { SetEvent(event); }
};
}  // namespace

Result<WaitOutcome> wait_readable(std::span<const int> fds, const StopWake& wake,
                                  std::chrono::milliseconds limit) {
  std::vector<HANDLE> handles;
  std::vector<std::size_t> index_of;
  for (std::size_t i = 0; i < fds.size(); ++i) {
    if (fds[i] < 0) continue;
    HANDLE native = process_handle_of(fds[i]);
    if (native == nullptr) native = reinterpret_cast<HANDLE>(::_get_osfhandle(fds[i]));
    if (native == INVALID_HANDLE_VALUE || native == nullptr) continue;
    handles.push_back(native);
    index_of.push_back(i);
  }
  if (handles.size() + 1 > MAXIMUM_WAIT_OBJECTS) return fail("too many descriptors for one wait");
  const std::size_t own = handles.size();

  OwnedEvent stop_event;
  if (wake.token().stop_possible() && stop_event.handle == nullptr)
    return fail(last_windows_error());
  if (wake.stop_requested()) return WaitOutcome{WaitEnd::Stopped, 0};
  // The callback runs at once when the stop was requested already.
  std::optional<std::stop_callback<SetOnStop>> on_stop;
  if (wake.token().stop_possible()) {
    on_stop.emplace(wake.token(), SetOnStop{stop_event.handle});
    handles.push_back(stop_event.handle);
  }

  const auto ms = std::clamp<long long>(limit.count(), 0, INFINITE - 1);
  if (handles.empty()) {
    Sleep(static_cast<DWORD>(ms));
    return WaitOutcome{WaitEnd::TimedOut, 0};
  }
  const DWORD waited = WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(),
                                              FALSE, static_cast<DWORD>(ms));
  if (waited == WAIT_FAILED) return fail(last_windows_error());
  // A stop wins over a ready descriptor seen at the same time.
  if (wake.stop_requested()) return WaitOutcome{WaitEnd::Stopped, 0};
  if (waited == WAIT_TIMEOUT) return WaitOutcome{WaitEnd::TimedOut, 0};
  const DWORD first = waited >= WAIT_ABANDONED_0 && waited < WAIT_ABANDONED_0 + handles.size()
                          ? waited - WAIT_ABANDONED_0
                          : waited - WAIT_OBJECT_0;
  if (first < own) return WaitOutcome{WaitEnd::Ready, index_of[first]};
  return WaitOutcome{WaitEnd::Stopped, 0};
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

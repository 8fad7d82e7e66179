/*
 * Wraps poll, read, write and send so that callers see neither EINTR nor a transfer cut short by
 * it. The transfer loops shrink the remaining range by what each call moved and stop at the first
 * other error, which is reported without the count already moved.
 */
#include "platform/system_call_linux.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

#include "platform/os_error.hpp"

namespace zv::platform {

int poll_until(std::span<pollfd> entries, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    // Taken anew on each turn, so repeated signals cannot stretch the wait. Rounding up turns 0.4
    // ms left into 1; rounding down would give 0 and report the time as up too early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // A passed deadline becomes 0, one look without waiting; a negative timeout would make poll
    // wait without end.
    const auto wait = std::clamp<long long>(left.count(), 0, INT_MAX);
    const int rc = ::poll(entries.data(), entries.size(), static_cast<int>(wait));
    if (rc >= 0 || errno != EINTR) return rc;
  }
}

int poll_for(std::span<pollfd> entries, std::chrono::milliseconds limit) {
  return poll_until(entries, std::chrono::steady_clock::now() + limit);
}

Result<std::size_t> read_full(int fd, std::span<std::byte> buffer) {
  std::size_t got = 0;
  while (got < buffer.size()) {
    const ssize_t n = retry_interrupted([&] { return ::read(fd, buffer.data() + got, buffer.size() - got); });
    if (n < 0) return fail(last_os_error());
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

Status write_all(int fd, std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = retry_interrupted([&] { return ::write(fd, bytes.data(), bytes.size()); });
    if (n < 0) return fail(last_os_error());
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

Status write_all(int fd, std::string_view bytes) { return write_all(fd, std::as_bytes(std::span(bytes))); }

Status send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = retry_interrupted([&] { return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); });
    if (n < 0) return fail(last_os_error());
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace zv::platform

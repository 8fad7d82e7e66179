#pragma once
// System calls that a signal can cut short (EINTR), called so that the cut
// never shows: a cut call is made again, a wait again for the time left, and
// reads and writes go on until every byte is through. Only *_linux.cpp files
// include this.

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <span>
#include <string_view>

#include "common/result.hpp"

namespace zv::platform {

// Makes the call again while a signal cut it short; returns its result (a
// failure's errno is left as the call set it).
template <class Call>
auto retry_interrupted(Call&& call) -> decltype(call()) {
  for (;;) {
    auto result = call();
    if (!(result < 0 && errno == EINTR)) return result;
  }
}

// poll() until the deadline: a signal starts the wait again with the time
// left. More than 0 when an entry is ready, 0 when the time is up, below 0
// on failure (errno).
int poll_until(std::span<pollfd> entries, std::chrono::steady_clock::time_point deadline);
int poll_for(std::span<pollfd> entries, std::chrono::milliseconds limit);

// Reads until the buffer is full or the end of the file or pipe; the count
// read (less than the buffer only at the end).
Result<std::size_t> read_full(int fd, std::span<std::byte> buffer);
// Writes every byte.
Status write_all(int fd, std::span<const std::byte> bytes);
Status write_all(int fd, std::string_view bytes);
// Sends every byte on a connected socket; a peer that went away is a
// failure (EPIPE), never a signal that ends the program.
Status send_all(int fd, std::string_view bytes);

}  // namespace zv::platform

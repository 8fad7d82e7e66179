#pragma once
// Loopback TCP: finding a free port and probing whether something listens.

#include <atomic>
#include <chrono>
#include <cstdint>

#include "common/result.hpp"

namespace zv::platform {

class ChildProcess;

// A TCP port on 127.0.0.1 that was free a moment ago (not reserved: the
// caller starts its server right after), or the system's error text.
Result<std::uint16_t> free_local_port();

// Whether a TCP connection to 127.0.0.1:port succeeds within the time limit.
// Nothing is sent; the connection is closed at once.
bool connect_loopback(std::uint16_t port, std::chrono::milliseconds limit);

enum class ReadyWait { Ready, Exited, TimedOut };

// Probes the port every 200 ms (each connect limited to 300 ms) until it
// accepts a connection, the child ends, or limit_seconds whole seconds pass.
// A stop request (when given) ends the wait as if its time had run out, so a
// program that is closing need not sit out a long limit.
ReadyWait wait_until_listening(std::uint16_t port, unsigned limit_seconds, ChildProcess& child,
                               const std::atomic<bool>* stop_requested = nullptr);

}  // namespace zv::platform

#pragma once
// Loopback TCP: finding a free port and probing whether something listens.

#include <chrono>
#include <cstdint>

#include "common/result.hpp"

namespace zv::platform {

// A TCP port on 127.0.0.1 that was free a moment ago (not reserved: the
// caller starts its server right after), or the system's error text.
Result<std::uint16_t> free_local_port();

// Whether a TCP connection to 127.0.0.1:port succeeds within the time limit.
// Nothing is sent; the connection is closed at once.
bool connect_loopback(std::uint16_t port, std::chrono::milliseconds limit);

}  // namespace zv::platform

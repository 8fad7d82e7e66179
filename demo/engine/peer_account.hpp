#pragma once
// Which account a loopback TCP connection comes from. Loopback TCP cannot
// tell accounts apart by itself, but the kernel knows the owner of the
// peer's socket and tells it (a socket lookup by both ends, or
// /proc/net/tcp where the lookup is not to be had): the engine answers only
// programs of its own account (the window's web view, the connector), never
// another account on a shared computer.

#include <optional>
#include <string>

namespace zv::demo {

// The owner's user id of the socket at peer_ip:peer_port that is connected
// to this engine's local_port on 127.0.0.1; nothing when no such socket is
// found (the peer left, or it is not on this computer).
std::optional<unsigned> peer_account(const std::string& peer_ip, int peer_port, int local_port);

// True when the peer's socket belongs to the account this engine runs as.
bool from_this_account(const std::string& peer_ip, int peer_port, int local_port);

}  // namespace zv::demo

#include "peer_account.hpp"

#include <arpa/inet.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace zv::demo {

namespace {

// An address as /proc/net/tcp writes it: the IPv4 address as the raw 32-bit
// value in hex, then the port in host order: "0100007F:1F90".
struct Endpoint {
  unsigned long address = 0;
  unsigned port = 0;
  bool operator==(const Endpoint&) const = default;
};

std::optional<Endpoint> parse_endpoint(const std::string& text) {
  Endpoint endpoint;
  char colon = 0;
  if (std::sscanf(text.c_str(), "%lx%c%x", &endpoint.address, &colon, &endpoint.port) != 3 ||
      colon != ':')
    return std::nullopt;
  return endpoint;
}

std::optional<Endpoint> endpoint_of(const std::string& ip, int port) {
  in_addr address{};
  if (::inet_pton(AF_INET, ip.c_str(), &address) != 1 || port <= 0) return std::nullopt;
  return Endpoint{address.s_addr, static_cast<unsigned>(port)};
}

constexpr const char* time_wait = "06";  // a closed connection's left-over: no owner shown

}  // namespace

std::optional<unsigned> peer_account(const std::string& peer_ip, int peer_port, int local_port) {
  auto peer = endpoint_of(peer_ip, peer_port);
  auto engine = endpoint_of("127.0.0.1", local_port);
  if (!peer || !engine) return std::nullopt;
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  std::optional<unsigned> owner;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits;
    unsigned uid = 0;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid))
      continue;
    if (state == time_wait || parse_endpoint(local) != peer || parse_endpoint(remote) != engine)
      continue;
    // Two live sockets on one pair of ends cannot be; if the table shows
    // two owners anyway, nobody is believed.
    if (owner && *owner != uid) return std::nullopt;
    owner = uid;
  }
  return owner;
}

bool from_this_account(const std::string& peer_ip, int peer_port, int local_port) {
  auto owner = peer_account(peer_ip, peer_port, local_port);
  return owner && *owner == ::geteuid();
}

}  // namespace zv::demo

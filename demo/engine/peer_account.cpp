#include "peer_account.hpp"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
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

// What the kernel's socket lookup by both ends says.
enum class Lookup { Found, NotFound, Unavailable };

struct Owner {
  Lookup lookup = Lookup::Unavailable;
  unsigned uid = 0;
};

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Asks the kernel (sock_diag) for the one socket whose own end is the peer
// and whose other end is the engine: an exact lookup. Reading /proc/net/tcp
// instead walks the whole connection table, some milliseconds a request even
// on an idle computer.
Owner ask_socket_owner(const Endpoint& peer, const Endpoint& engine) {
  Descriptor netlink(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (netlink.get() < 0) return {};
  timeval bound{1, 0};
  (void)::setsockopt(netlink.get(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);

  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.header.nlmsg_seq = 1;
  message.request.sdiag_family = AF_INET;
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = ~0U;
  message.request.id.idiag_sport = htons(static_cast<std::uint16_t>(peer.port));
  message.request.id.idiag_dport = htons(static_cast<std::uint16_t>(engine.port));
  message.request.id.idiag_src[0] = static_cast<std::uint32_t>(peer.address);
  message.request.id.idiag_dst[0] = static_cast<std::uint32_t>(engine.address);
  message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(netlink.get(), &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof kernel) != static_cast<ssize_t>(sizeof message))
    return {};

  alignas(nlmsghdr) char reply[8192];
  ssize_t got;
  do {
    got = ::recv(netlink.get(), reply, sizeof reply, 0);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) return {};
  auto* header = reinterpret_cast<nlmsghdr*>(reply);
  if (!NLMSG_OK(header, static_cast<unsigned>(got))) return {};
  if (header->nlmsg_type == NLMSG_ERROR) {
    const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
    // No such socket: the peer left, or is not on this computer.
    if (header->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr)) && error->error == -ENOENT)
      return {Lookup::NotFound, 0};
    return {};
  }
  if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
      header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
    return {};
  const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
  // A closed connection's left-over shows no owner.
  if (found->idiag_state == TCP_TIME_WAIT) return {Lookup::NotFound, 0};
  return {Lookup::Found, found->idiag_uid};
}

}  // namespace

std::optional<unsigned> peer_account(const std::string& peer_ip, int peer_port, int local_port) {
  auto peer = endpoint_of(peer_ip, peer_port);
  auto engine = endpoint_of("127.0.0.1", local_port);
  if (!peer || !engine) return std::nullopt;
  const Owner asked = ask_socket_owner(*peer, *engine);
  if (asked.lookup == Lookup::Found) return asked.uid;
  if (asked.lookup == Lookup::NotFound) return std::nullopt;
  // A kernel without the lookup (or a sandbox that forbids it): the table.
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

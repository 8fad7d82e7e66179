/*
 * Both calls use a short-lived IPv4 socket on 127.0.0.1. One binds to port 0 and reads back the
 * port the kernel chose. The other starts a non-blocking connect, waits for it within the limit
 * and then asks the socket how it ended.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "platform/fs/unique_fd.hpp"
#include "platform/net/loopback.hpp"
#include "platform/os_error.hpp"
#include "platform/system_call_linux.hpp"

namespace zv::platform {

namespace {
sockaddr_in loopback_address(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}
}  // namespace

Result<std::uint16_t> free_local_port() {
  UniqueFd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!sock) return fail(last_os_error());
  sockaddr_in address = loopback_address(0);
  if (::bind(sock.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(sock.get(), 1) != 0)
    return fail(last_os_error());
  // bind does not write the chosen port back, so address holds port 0 until getsockname fills it
  // in.
  socklen_t length = sizeof address;
  if (::getsockname(sock.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return fail(last_os_error());
  return ntohs(address.sin_port);
}

bool connect_loopback(std::uint16_t port, std::chrono::milliseconds limit) {
  UniqueFd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!sock) return false;
  sockaddr_in address = loopback_address(port);
  if (::connect(sock.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
    return true;
  if (errno != EINPROGRESS) return false;
  pollfd entry{sock.get(), POLLOUT, 0};
  if (poll_for(std::span(&entry, 1), limit) <= 0) return false;
  // A failed connect wakes the poll too, so waking proves nothing: SO_ERROR is 0 for a made
  // connection and, for example, ECONNREFUSED when nothing listens.
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(sock.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) return false;
  return error == 0;
}

}  // namespace zv::platform

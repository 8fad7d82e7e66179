#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>

#include "platform/net/loopback.hpp"
#include "platform/os_error_windows.hpp"

// Loopback TCP with Winsock. Winsock is started once for the program's life
// (WSAStartup counts its users; the program never stops needing it).

namespace zv::platform {

namespace {

bool winsock_ready() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] {
    WSADATA data{};
    ready = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  });
  return ready;
}

// A socket owned here, closed on destruction; not inherited by children.
class Socket {
 public:
  explicit Socket(bool non_blocking) {
    if (!winsock_ready()) return;
    socket_ = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    u_long on = 1;
    if (valid() && non_blocking && ioctlsocket(socket_, FIONBIO, &on) != 0) {
      closesocket(socket_);
      socket_ = INVALID_SOCKET;
    }
  }
  ~Socket() {
    if (valid()) closesocket(socket_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  bool valid() const { return socket_ != INVALID_SOCKET; }
  SOCKET get() const { return socket_; }

 private:
  SOCKET socket_ = INVALID_SOCKET;
};

sockaddr_in loopback_address(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

Error socket_error() { return windows_error(static_cast<unsigned long>(WSAGetLastError())); }

}  // namespace

Result<std::uint16_t> free_local_port() {
  Socket sock(false);
  if (!sock.valid()) return fail(socket_error());
  // Without exclusive use another program could share the port with us.
  BOOL exclusive = TRUE;
  setsockopt(sock.get(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
             sizeof exclusive);
  sockaddr_in address = loopback_address(0);
  if (bind(sock.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(sock.get(), 1) != 0)
    return fail(socket_error());
  int length = sizeof address;
  if (getsockname(sock.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return fail(socket_error());
  return ntohs(address.sin_port);
}

bool connect_loopback(std::uint16_t port, std::chrono::milliseconds limit) {
  Socket sock(true);
  if (!sock.valid()) return false;
  sockaddr_in address = loopback_address(port);
  if (connect(sock.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return true;
  if (WSAGetLastError() != WSAEWOULDBLOCK) return false;
  // A refused connection shows in the error set, a made one in the write set.
  fd_set writable, failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(sock.get(), &writable);
  FD_SET(sock.get(), &failed);
  const long long ms = std::max<long long>(0, limit.count());
  timeval timeout{static_cast<long>(ms / 1000), static_cast<long>((ms % 1000) * 1000)};
  if (select(0, nullptr, &writable, &failed, &timeout) <= 0) return false;
  if (FD_ISSET(sock.get(), &failed)) return false;
  int error = 0;
  int length = sizeof error;
  if (getsockopt(sock.get(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0)
    return false;
  return error == 0 && FD_ISSET(sock.get(), &writable);
}

}  // namespace zv::platform

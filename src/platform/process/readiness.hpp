#pragma once
// Waiting until a child program listens on its loopback port, and the
// private socket on which a server can say it is ready before the first
// probe would notice.

#include <cstdint>
#include <stop_token>
#include <string>
#include <utility>

#include "common/result.hpp"
#include "platform/fs/private_dir.hpp"
#include "platform/fs/unique_fd.hpp"
#include "platform/process/child_process.hpp"

namespace zv::platform {

enum class ReadyWait { Ready, Exited, TimedOut };

// A datagram socket in a folder only this user can enter. A child given
// environment() sends "READY=1" to it once it serves (the NOTIFY_SOCKET
// convention that Debian's MariaDB server follows).
class ReadinessNotice {
 public:
  static Result<ReadinessNotice> create();
  // NOTIFY_SOCKET and the socket's path, for the child's environment.
  std::pair<std::string, std::string> environment() const;
  // Reads every waiting datagram: whether one of them said "READY=1".
  bool drain_ready();
  int fd() const { return socket_.get(); }

 private:
  ReadinessNotice(ScratchFolder folder, UniqueFd socket)
      : folder_(std::move(folder)), socket_(std::move(socket)) {}
  ScratchFolder folder_;
  UniqueFd socket_;
};

// Removes the notice folders in the temporary folder that runs killed
// before they could remove their own left (ReadinessNotice removes its folder
// when it goes): this user's, not links, holding only a socket that nobody
// listens on any more, or nothing at all for over a minute (a run killed
// between making the folder and its socket). A live run's notice, anything
// else in such a folder, and every other name are left alone. Nothing on
// platforms without the notice.
void clear_abandoned_notices();

// Waits until a TCP connection to 127.0.0.1:port succeeds (Ready), the child
// ends (Exited, noticed at once) or limit_seconds whole seconds pass
// (TimedOut). The port is probed every 10 ms, each connect limited to
// 300 ms. With a notice the child must also have said "READY=1" (the
// connection is tried at once when it does), unless it listens for two
// seconds without saying anything. A stop request on the token ends the
// wait at once, as if its time had run out.
ReadyWait wait_until_listening(std::uint16_t port, unsigned limit_seconds, ChildProcess& child,
                               const std::stop_token& token = {},
                               ReadinessNotice* notice = nullptr);

}  // namespace zv::platform

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include "platform/process/pidfd_linux.hpp"
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>
#include <thread>

#include "platform/fs/folders.hpp"
#include "platform/net/loopback.hpp"
#include "platform/os_error.hpp"
#include "platform/process/readiness.hpp"
#include "platform/system_call_linux.hpp"
#include "platform/process/stop_wait.hpp"

namespace zv::platform {

namespace {
constexpr const char* socket_name = "notify";
constexpr std::string_view folder_prefix = "zentavo-notify-";

std::filesystem::path socket_path(const ScratchFolder& folder) {
  return folder.path() / socket_name;
}

// Whether a datagram socket still has a listener: connecting to one whose
// owner is gone is refused.
bool nobody_listens(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  UniqueFd sock(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!sock) return false;
  const int connected =
      ::connect(sock.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  return connected != 0 && errno == ECONNREFUSED;
}

// One folder, looked at through a descriptor of its own, so that a folder
// swapped for a link meanwhile is never entered.
void clear_if_abandoned(const std::filesystem::path& folder) {
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!dir || ::fstat(dir.get(), &st) != 0 || st.st_uid != ::geteuid()) return;
  bool has_socket = false;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.path().filename() != socket_name) return;  // not a notice's alone
    has_socket = true;
  }
  if (error) return;
  if (has_socket) {
    struct stat socket_st {};
    if (::fstatat(dir.get(), socket_name, &socket_st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISSOCK(socket_st.st_mode) || !nobody_listens(folder / socket_name))
      return;
    if (::unlinkat(dir.get(), socket_name, 0) != 0) return;
  } else {
    // A run makes its socket the moment after its folder.
    constexpr auto making_time = std::chrono::minutes(1);
    const auto made = std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec);
    if (std::chrono::system_clock::now() - made < making_time) return;
  }
  // Only ever an empty folder.
  (void)::rmdir(folder.c_str());
}
}  // namespace

void clear_abandoned_notices() {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(temp_dir(), error)) {
    if (!entry.path().filename().string().starts_with(folder_prefix)) continue;
    if (!entry.is_directory(error) || entry.is_symlink(error)) continue;
    clear_if_abandoned(entry.path());
  }
}

Result<ReadinessNotice> ReadinessNotice::create() {
  auto folder = ScratchFolder::create(folder_prefix);
  if (!folder) return fail(folder.error());
  const std::string path = socket_path(*folder).string();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path)
    return fail("the notification socket's path is too long");
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  UniqueFd sock(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!sock) return fail(last_os_error());
  if (::bind(sock.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    return fail(last_os_error());
  return ReadinessNotice(std::move(*folder), std::move(sock));
}

std::pair<std::string, std::string> ReadinessNotice::environment() const {
  return {"NOTIFY_SOCKET", socket_path(folder_).string()};
}

bool ReadinessNotice::drain_ready() {
  bool ready = false;
  char buffer[4096];
  for (;;) {
    const ssize_t n = retry_interrupted([&] { return ::recv(socket_.get(), buffer, sizeof buffer, 0); });
    if (n < 0) return ready;
    // A message is lines of KEY=VALUE; readiness is the line "READY=1".
    std::string_view message(buffer, static_cast<std::size_t>(n));
    while (!message.empty()) {
      const auto end = message.find('\n');
      if (message.substr(0, end) == "READY=1") ready = true;
      if (end == std::string_view::npos) break;
      message.remove_prefix(end + 1);
    }
  }
}

ReadyWait wait_until_listening(std::uint16_t port, unsigned limit_seconds, ChildProcess& child,
                               const std::stop_token& token, ReadinessNotice* notice) {
  using namespace std::chrono;
  constexpr auto connect_limit = milliseconds(300);
  // A refused connect on loopback costs microseconds: probing often costs
  // nothing and notices readiness soon.
  constexpr auto probe_interval = milliseconds(10);
  // A child that listens but never says it is ready (a build without the
  // notification) counts as ready after this long.
  constexpr auto unannounced_grace = seconds(2);
  const auto start = steady_clock::now();
  // Readable once the child ends, so its end is seen at once.
  UniqueFd child_handle(open_pidfd(child.id()));
  const StopWake wake(token);
  bool said_ready = false;
  std::optional<steady_clock::time_point> listening_since;
  for (;;) {
    const auto now = steady_clock::now();
    if (duration_cast<seconds>(now - start).count() >= limit_seconds) return ReadyWait::TimedOut;
    if (wake.stop_requested()) return ReadyWait::TimedOut;
    if (notice == nullptr || said_ready) {
      if (connect_loopback(port, connect_limit)) return ReadyWait::Ready;
    } else if (!listening_since) {
      // Debian's server listens a moment before it has finished starting
      // (and a request to end in that moment can leave it hanging): with a
      // notice, the port alone does not make it ready.
      if (connect_loopback(port, connect_limit)) listening_since = now;
    } else if (now - *listening_since >= unannounced_grace) {
      return ReadyWait::Ready;
    }
    auto status = child.try_wait();
    // An error while asking counts as the child still running.
    if (status && status->has_value()) return ReadyWait::Exited;

    // Wakes at once when the child ends, says it is ready or a stop is
    // requested; otherwise the port is probed again after a moment.
    const int fds[] = {child_handle.get(), notice != nullptr ? notice->fd() : -1};
    if (!wait_readable(fds, wake, probe_interval)) std::this_thread::sleep_for(probe_interval);
    if (notice != nullptr && notice->drain_ready()) said_ready = true;
  }
}

}  // namespace zv::platform

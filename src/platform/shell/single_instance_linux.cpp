#include <errno.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <span>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/fs/folders.hpp"
#include "platform/fs/private_folder.hpp"
#include "platform/fs/unique_fd.hpp"
#include "platform/os_error.hpp"
#include "platform/shell/single_instance.hpp"
#include "platform/system_call_linux.hpp"

namespace zv::shell {

using platform::UniqueFd;

namespace {

constexpr std::string_view request_line = "present\n";
constexpr std::string_view reply_line = "ok\n";
// How long a second launch waits for the running instance, which may still
// be starting (holding the lock but not yet listening) or busy on its main
// thread.
constexpr auto answer_wait = std::chrono::seconds(10);

// A folder of the program's own, for this user alone, inside the user's
// runtime folder, or the user's cache folder when there is no runtime folder
// or the one there is not ours (a runtime folder shared with other users,
// where another user made the folder first). Nobody else can then hold the
// lock or listen on the socket.
Result<std::filesystem::path> guard_folder(std::string_view identifier) {
  std::string why;
  if (auto runtime = platform::user_runtime_dir()) {
    auto folder = *runtime / identifier;
    auto created = platform::claim_private_folder(folder, platform::OpenFolder::Tighten);
    if (created) return folder;
    why = created.error();
  }
  auto cache = platform::user_cache_dir();
  if (!cache) return fail(why.empty() ? cache.error() : why);
  auto folder = *cache / identifier;
  if (auto created = platform::claim_private_folder(folder, platform::OpenFolder::Tighten); !created) return fail(created.error());
  return folder;
}

// Whether the other end of a connected Unix socket runs as this user.
bool peer_is_this_user(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid();
}

Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.native().size() >= sizeof address.sun_path)
    return fail("the path of the single-instance socket is too long: " + path.string());
  std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
  return address;
}

// Reads one short line, waiting at most `wait`. Used by the second launch
// only, never on the running instance's main thread.
std::string read_line(int fd, std::chrono::milliseconds wait) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (line.size() < 64 && !line.ends_with('\n')) {
    pollfd ready{fd, POLLIN, 0};
    if (platform::poll_until(std::span(&ready, 1), deadline) <= 0) break;
    char buffer[64];
    const ssize_t n = platform::retry_interrupted([&] { return ::recv(fd, buffer, sizeof buffer, 0); });
    if (n <= 0) break;
    line.append(buffer, static_cast<std::size_t>(n));
  }
  return line;
}

}  // namespace

// A second launch that has connected and not yet said what it wants. It is
// read from the main loop without blocking, and dropped when it says nothing
// in time.
struct PendingClient {
  UniqueFd fd;
  std::string received;
  guint read_watch = 0;
  guint timeout = 0;
};

struct SingleInstanceGuard::State {
  std::filesystem::path socket_path;
  UniqueFd lock;
  UniqueFd listener;
  guint watch = 0;
  std::function<void()> on_second_launch;
  std::vector<std::unique_ptr<PendingClient>> clients;  // main thread only

  void drop(PendingClient* client) {
    if (client->read_watch != 0) g_source_remove(client->read_watch);
    if (client->timeout != 0) g_source_remove(client->timeout);
    std::erase_if(clients, [client](const auto& c) { return c.get() == client; });
  }
  void drop_all() {
    while (!clients.empty()) drop(clients.back().get());
  }
};

namespace {

struct ClientEvent {
  SingleInstanceGuard::State* state;
  PendingClient* client;
};

}  // namespace

SingleInstanceGuard::SingleInstanceGuard(std::unique_ptr<State> state) : state_(std::move(state)) {}

SingleInstanceGuard::~SingleInstanceGuard() { release(); }

Result<std::variant<std::unique_ptr<SingleInstanceGuard>, AnotherInstance>>
SingleInstanceGuard::acquire(std::string_view identifier) {
  auto folder = guard_folder(identifier);
  if (!folder) return fail("the single-instance folder could not be made: " + folder.error());
  auto lock_path = *folder / "instance.lock";
  auto socket_path = *folder / "instance.socket";
  auto address = socket_address(socket_path);
  if (!address) return fail(address.error());

  // Close-on-exec: a child program (the engine, the connector) must never
  // inherit the lock and keep it after this instance ended.
  UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!lock) return fail(platform::last_os_error("the single-instance lock could not be opened: "));

  auto deadline = std::chrono::steady_clock::now() + answer_wait;
  for (;;) {
    if (platform::retry_interrupted([&] { return ::flock(lock.get(), LOCK_EX | LOCK_NB); }) == 0)
      break;  // the first instance
    if (errno != EWOULDBLOCK)
      return fail(platform::last_os_error("the single-instance lock could not be taken: "));

    // Another instance holds the lock: ask it to present its window.
    UniqueFd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!client) return fail(platform::last_os_error());
    if (::connect(client.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0 &&
        peer_is_this_user(client.get())) {
      if (platform::send_all(client.get(), request_line)) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        (void)read_line(client.get(), std::max(left, std::chrono::milliseconds(1000)));
      }
      return AnotherInstance{};
    }
    // The running instance may hold the lock without listening yet; try the
    // lock again too, in case it has just ended.
    if (std::chrono::steady_clock::now() >= deadline)
      return fail("Zentavo is already running but does not answer");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  // This is the first instance. A socket file left by an instance that ended
  // without cleaning up is replaced: the lock proves nobody listens on it.
  ::unlink(socket_path.c_str());
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listener) return fail(platform::last_os_error());
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
      ::listen(listener.get(), 8) != 0)
    return fail(platform::last_os_error("the single-instance socket could not be opened: "));
  ::chmod(socket_path.c_str(), 0600);

  auto state = std::make_unique<State>();
  state->socket_path = socket_path;
  state->lock = std::move(lock);
  state->listener = std::move(listener);
  return std::unique_ptr<SingleInstanceGuard>(new SingleInstanceGuard(std::move(state)));
}

void SingleInstanceGuard::listen(std::function<void()> on_second_launch) {
  if (!state_ || !state_->listener || state_->watch != 0) return;
  state_->on_second_launch = std::move(on_second_launch);
  state_->watch = g_unix_fd_add(
      state_->listener.get(), G_IO_IN,
      [](gint fd, GIOCondition, gpointer data) -> gboolean {
        auto* state = static_cast<State*>(data);
        for (;;) {
          UniqueFd accepted(::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
          if (!accepted) break;
          if (!peer_is_this_user(accepted.get())) continue;  // only our own launches
          auto owned = std::make_unique<PendingClient>();
          PendingClient* client = owned.get();
          client->fd = std::move(accepted);
          state->clients.push_back(std::move(owned));
          // The second launch writes its request at once; one that says
          // nothing within a second is dropped, and the window never waits.
          client->read_watch = g_unix_fd_add_full(
              G_PRIORITY_DEFAULT, client->fd.get(), GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR),
              [](gint client_fd, GIOCondition, gpointer event_data) -> gboolean {
                auto [owner, pending] = *static_cast<ClientEvent*>(event_data);
                char buffer[64];
                const ssize_t n = platform::retry_interrupted([&] { return ::recv(client_fd, buffer, sizeof buffer, 0); });
                if (n < 0 && errno == EAGAIN) return G_SOURCE_CONTINUE;
                if (n > 0) pending->received.append(buffer, static_cast<std::size_t>(n));
                bool complete = pending->received.ends_with('\n');
                if (n > 0 && !complete && pending->received.size() < 64) return G_SOURCE_CONTINUE;
                bool asked = pending->received == request_line;
                if (asked) (void)platform::send_all(client_fd, reply_line);
                pending->read_watch = 0;  // this source ends by returning REMOVE
                owner->drop(pending);
                if (asked && owner->on_second_launch) owner->on_second_launch();
                return G_SOURCE_REMOVE;
              },
              new ClientEvent{state, client}, [](gpointer d) { delete static_cast<ClientEvent*>(d); });
          client->timeout = g_timeout_add_full(
              G_PRIORITY_DEFAULT, 1000,
              [](gpointer event_data) -> gboolean {
                auto [owner, pending] = *static_cast<ClientEvent*>(event_data);
                pending->timeout = 0;
                owner->drop(pending);
                return G_SOURCE_REMOVE;
              },
              new ClientEvent{state, client}, [](gpointer d) { delete static_cast<ClientEvent*>(d); });
        }
        return G_SOURCE_CONTINUE;
      },
      state_.get());
}

void SingleInstanceGuard::release() {
  if (!state_) return;
  if (state_->watch != 0) {
    g_source_remove(state_->watch);
    state_->watch = 0;
  }
  state_->drop_all();
  if (state_->listener) {
    state_->listener.reset();
    ::unlink(state_->socket_path.c_str());
  }
  state_->lock.reset();  // closing the descriptor gives up the lock
}

}  // namespace zv::shell

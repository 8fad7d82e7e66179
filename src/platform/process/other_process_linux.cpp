#include <poll.h>
#include <signal.h>
#include "platform/process/pidfd_linux.hpp"

#include <cerrno>
#include <charconv>
#include <string>
#include <system_error>

#include "platform/os_error.hpp"
#include "platform/process/other_process.hpp"
#include "platform/process/stop_wait.hpp"

namespace zv::platform {

Result<OtherProcess> OtherProcess::open(long id) {
  if (id <= 0) return fail("no such process");
  UniqueFd handle(open_pidfd(id));
  if (!handle) return fail(last_os_error());
  return OtherProcess(id, std::move(handle));
}

std::optional<std::filesystem::path> OtherProcess::working_dir() const {
  std::error_code error;
  auto folder = std::filesystem::read_symlink("/proc/" + std::to_string(id_) + "/cwd", error);
  if (error) return std::nullopt;
  // The id could have passed to a new process after the handle was opened:
  // the answer counts only while the handle's own process still exists.
  if (send_signal_by_pidfd(handle_.get(), 0) != 0) return std::nullopt;
  return folder;
}

Status OtherProcess::signal(int signal_number) {
  if (send_signal_by_pidfd(handle_.get(), signal_number) != 0)
    return fail(last_os_error());
  return {};
}

Status OtherProcess::ask_to_end() { return signal(SIGTERM); }
Status OtherProcess::force_end() { return signal(SIGKILL); }

bool OtherProcess::wait_for_end(std::chrono::milliseconds limit,
                                const std::stop_token& token) const {
  // The process descriptor becomes readable when the process ends.
  auto woke = wait_readable(handle_.get(), token, limit);
  if (woke && woke->end == WaitEnd::Ready) return true;
  // A stop and an end can come together: the end counts.
  pollfd entry{handle_.get(), POLLIN, 0};
  return ::poll(&entry, 1, 0) > 0;
}

std::vector<long> processes_working_in(const std::filesystem::path& folder) {
  std::error_code error;
  const auto wanted = std::filesystem::weakly_canonical(folder, error);
  if (error) return {};
  std::vector<long> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    long id = 0;
    auto [end, parsed] = std::from_chars(name.data(), name.data() + name.size(), id);
    if (parsed != std::errc() || end != name.data() + name.size()) continue;
    std::error_code unreadable;
    const auto cwd = std::filesystem::read_symlink(entry.path() / "cwd", unreadable);
    if (!unreadable && cwd == wanted) found.push_back(id);
  }
  return found;
}

}  // namespace zv::platform

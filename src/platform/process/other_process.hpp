#pragma once
// Processes this program did not start itself, such as a database server
// that an earlier run of the program left behind. A handle stays bound to
// the process it was opened on: once that process is gone, a later process
// that gets the same id is never signalled through it.

#include <chrono>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <vector>

#include "common/result.hpp"
#include "platform/fs/unique_fd.hpp"

namespace zv::platform {

class OtherProcess {
 public:
  // Fails when no process has this id (or it cannot be reached).
  static Result<OtherProcess> open(long id);

  long id() const { return id_; }
  // The process's working folder, or nothing when it cannot be read (the
  // process belongs to another user, or has ended).
  std::optional<std::filesystem::path> working_dir() const;
  // A request to end (SIGTERM) and forced termination (SIGKILL).
  Status ask_to_end();
  Status force_end();
  // Whether the process has ended, waiting at most limit.
  bool wait_for_end(std::chrono::milliseconds limit) const {
    return wait_for_end(limit, std::stop_token());
  }
  // The same, and a stop request on the token ends the wait at once (false,
  // unless the process had ended by then).
  bool wait_for_end(std::chrono::milliseconds limit, const std::stop_token& token) const;

 private:
  OtherProcess(long id, UniqueFd handle) : id_(id), handle_(std::move(handle)) {}
  Status signal(int signal_number);
  long id_;
  UniqueFd handle_;
};

// The ids of this user's processes whose working folder is this folder.
std::vector<long> processes_working_in(const std::filesystem::path& folder);

}  // namespace zv::platform

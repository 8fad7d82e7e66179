#pragma once
// A private CUPS server for one test: Debian's cupsd in the foreground with
// its own configuration, spool, log and state folders in a fresh folder,
// listening only on a socket there, with file-backed queues (the zvfile
// backend in tests/support/cups), so nothing reaches a real printer or the
// machine's own spooler. While it lives, this process's CUPS client is
// pointed at it (CUPS_SERVER) with a private home and client configuration.
// The destructor stops the server and removes its folder.
//
// The CUPS library reads HOME and CUPS_SERVERROOT once per thread, at its
// first call there: use the client under test on a thread started after
// start(), as the program uses it on its worker threads.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "platform/process/child_process.hpp"
#include "temp_dir.hpp"

namespace zv::test {

enum class Device {
  Works,  // each job lands in output_of(queue)/<job id>.bin
  Fails,  // the backend fails every job
  Hangs,  // the backend never finishes a job, as an unreachable printer
  Slow,   // like Works, but each job takes three seconds
};

struct QueuedJob {
  int id = 0;
  std::string printer;
  std::string name;  // job-name
  int state = 0;     // IPP job-state: 3 pending ... 9 completed
};

class PrivateCups {
 public:
  // The server's own settings beside the test's usual ones.
  struct Settings {
    // false: "PreserveJobHistory No", a job is forgotten once it is done.
    bool keep_job_history = true;
  };
  static Result<std::unique_ptr<PrivateCups>> start(Settings settings);
  static Result<std::unique_ptr<PrivateCups>> start() { return start(Settings{}); }
  ~PrivateCups();
  PrivateCups(const PrivateCups&) = delete;
  PrivateCups& operator=(const PrivateCups&) = delete;

  const std::filesystem::path& socket() const { return socket_; }
  const std::filesystem::path& home() const { return home_; }
  std::filesystem::path output_of(std::string_view queue) const;

  // Queue administration with Debian's own tools (lpadmin, cupsdisable, ...).
  Status add_queue(const std::string& name, const std::string& comment = "",
                   Device device = Device::Works);
  Status set_server_default(const std::string& name);
  Status stop_queue(const std::string& name);
  Status reject_jobs(const std::string& name);
  // printer-state-reasons as a printer's driver would report them.
  Status set_reasons(const std::string& name, const std::vector<std::string>& reasons);
  // The user's own default printer (~/.cups/lpoptions in the private home).
  Status set_user_default(const std::string& name);

  // Every job the server knows, finished or not, oldest first.
  Result<std::vector<QueuedJob>> jobs() const;
  // The files the queue's device wrote, one per finished job.
  std::vector<std::filesystem::path> printed(std::string_view queue) const;

 private:
  PrivateCups() = default;
  Status run_tool(const std::string& program, std::vector<std::string> arguments) const;
  Status wait_until_ready();

  TempDir dir_;
  std::filesystem::path socket_, home_;
  std::optional<platform::ChildProcess> cupsd_;
  std::vector<std::unique_ptr<ScopedEnv>> environment_;
};

}  // namespace zv::test

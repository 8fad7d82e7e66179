#pragma once
// A database server of the backups' own, on a folder of its own: a restore
// is built and checked in one before it replaces the books, and the weekly
// check puts the newest backup into one and throws it away. Also the start
// of the books' own server on a given port, after a restore.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "backup/backup_file.hpp"
#include "backup/manifest.hpp"
#include "common/result.hpp"
#include "platform/process/child_process.hpp"

namespace zv::backup {

struct Accounts {
  std::string root_password;
  std::string engine_password;
};

// Starts "mariadbd" on datadir with a configuration written to cnf, and
// waits until it listens. The server's log and pid file go beside the cnf,
// named after it.
Result<platform::ChildProcess> start_server(const std::filesystem::path& mariadb_dir,
                                            const std::filesystem::path& datadir,
                                            const std::filesystem::path& cnf,
                                            const std::filesystem::path& log,
                                            const std::filesystem::path& pid_file,
                                            std::uint16_t port, const std::stop_token& stop,
                                            std::vector<std::string> extra_lines = {});

class ScratchServer {
 public:
  // Makes a new database in datadir (which must not exist yet) with the
  // same accounts and passwords as the books, and starts a server on it.
  static Result<ScratchServer> create(const std::filesystem::path& mariadb_dir,
                                      const std::filesystem::path& datadir,
                                      const Accounts& accounts, const std::stop_token& stop);
  ScratchServer(ScratchServer&&) = default;
  ScratchServer& operator=(ScratchServer&&) = default;
  // Ends the server if it still runs (forced); the folder stays.
  ~ScratchServer();

  std::uint16_t port() const { return port_; }
  // Puts the backup's dump into the "zentavo" database, checking the
  // backup's digest as it is read; a backup that does not read whole fails.
  // The dump is data: it goes in through the client in its sandbox mode, as
  // the engine's account (rights on its database alone, none to shut the
  // server down while it loads), on a server whose only folder for files is
  // an empty one of its own and that reads no file a client names. Load only
  // a file that verify_backup passed.
  Status load(const std::filesystem::path& backup_file, const Manifest& manifest,
              const std::stop_token& stop, const Progress& progress = {});
  // The row counts of the manifest's tables as the server has them.
  Result<std::vector<TableRows>> count_rows(const std::vector<TableRows>& tables,
                                            const std::stop_token& stop);
  // A clean shutdown, so that the folder can be moved or removed.
  Status shut_down();
  // Whether the server still runs (it was not killed, it did not crash).
  bool running();

 private:
  // Whether the server has ended, waiting a moment for it: after a client
  // failed, its end may not be seen yet.
  bool ended_meanwhile();
  ScratchServer(std::filesystem::path mariadb_dir, std::filesystem::path datadir,
                Accounts accounts, std::uint16_t port, platform::ChildProcess server)
      : mariadb_dir_(std::move(mariadb_dir)), datadir_(std::move(datadir)),
        root_password_(accounts.root_password), engine_password_(accounts.engine_password),
        port_(port), server_(std::move(server)) {}
  std::filesystem::path mariadb_dir_;
  std::filesystem::path datadir_;
  std::string root_password_;
  std::string engine_password_;
  std::uint16_t port_ = 0;
  std::optional<platform::ChildProcess> server_;
};

// Where a server of datadir keeps its configuration, log, pid and socket.
std::filesystem::path scratch_file(const std::filesystem::path& datadir, std::string_view kind);
// Removes a scratch server's data folder and the files beside it, whatever
// is left of them.
void remove_scratch(const std::filesystem::path& datadir);

// "demo_bills: 2 rows where the backup has 3", or nothing when they agree.
std::optional<std::string> count_mismatch(const std::vector<TableRows>& saved,
                                          const std::vector<TableRows>& found);

}  // namespace zv::backup

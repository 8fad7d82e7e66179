#pragma once
// Backups: the local books' backups while local mode runs. A task of its own
// makes one shortly after the engine answers when the newest good one is
// older than a day, then daily, checks the newest in a scratch server once a
// week and removes the ones no longer kept; the commands make one at once,
// change the folder and put one back. One piece of work at a time; every
// wait takes a stop token, and stop_at_exit() ends all of it within its
// bounds, making one last backup when one is due.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "backup/backup_file.hpp"
#include "backup/schedule.hpp"
#include "backup/scratch_server.hpp"
#include "common/guarded.hpp"
#include "common/result.hpp"
#include "common/task.hpp"

namespace zv::backup {

// What local mode lends the backups for a restore; each part bounded.
struct BooksControl {
  // Ends the engine and its watchdog (the books' server keeps running).
  std::function<void()> stop_engine;
  // Shuts the books' server down cleanly.
  std::function<void()> stop_database;
  // Starts whatever of the two is not running, on the ports they had, and
  // the engine's watchdog; the failure when either does not answer.
  std::function<Status(const std::stop_token&)> start_books;
};

struct BackupsConfig {
  std::filesystem::path app_data;
  std::filesystem::path local_data;
  std::filesystem::path mariadb_dir;
  std::string program_version;
  ScheduleRules rules;
  std::function<std::int64_t()> now;  // seconds since 1970 UTC; the system clock when empty
  // How long a clean exit waits for its backup.
  std::chrono::milliseconds exit_limit{std::chrono::seconds(5)};
};

struct Entry {
  std::string file;
  // Its manifest carries this installation's code (see manifest_key.hpp).
  bool made_here = true;
  std::int64_t made_at = 0;
  std::uint64_t size = 0;
  std::uint64_t rows = 0;
  std::optional<std::int64_t> restore_checked_at;
  bool restore_check_failed = false;
  std::string restore_check_message;
};

struct BackupStatus {
  std::filesystem::path folder;
  // Why the folder cannot take backups now (missing, not writable), or the
  // last backup or check that failed.
  std::string problem;
  std::string working;  // "", "backing up", "checking", "restoring"
  std::optional<Entry> last_good;
  std::optional<std::int64_t> next_due;
  std::vector<Entry> backups;  // newest first
  // What the owner should know of the folder: files not made by this
  // Zentavo, backups dated after now.
  std::vector<std::string> notices;
  // The books replaced by restores, kept beside them (newest first).
  struct Kept {
    std::string name;
    std::uint64_t bytes = 0;
  };
  std::vector<Kept> kept_books;
  // The books could not start: the restore the start page offers.
  bool books_failed = false;
};

class Backups {
 public:
  explicit Backups(BackupsConfig config);
  ~Backups();
  Backups(const Backups&) = delete;
  Backups& operator=(const Backups&) = delete;

  // The books answer on this port: the schedule starts.
  [[nodiscard]] Status start_schedule(std::uint16_t database_port, BooksControl control);
  // The books' database could not start: a restore is offered, and after
  // it the program starts again through restart.
  void books_failed(std::function<void()> restart);

  BackupStatus status();
  // Makes one now, on the calling thread (a command's worker).
  Result<Entry> backup_now(const Progress& progress = {});
  // An existing folder this user can write in; saved in the application
  // data folder at once.
  Status set_folder(const std::filesystem::path& folder);
  // Puts back the listed backup of that file name (or that path in the
  // folder). Anything else is refused. A file not made by this Zentavo (the
  // owner's copy from another computer) goes back only when the owner says
  // yes to `ask` (a question naming its date and origin), and then under
  // the same rules as any.
  using AskOwner = std::function<bool(const std::string& title, const std::string& question)>;
  Result<Entry> restore(const std::string& file, const Progress& progress = {},
                        const AskOwner& ask = {});

  // Stops the schedule and any work; then, while the books' server still
  // runs (books_running), makes one more backup when the newest good one is
  // older than the interval, within exit_limit (one that does not finish is
  // discarded). A second call does nothing.
  void stop_at_exit(bool books_running);

  // The schedule's weekly check, on the calling thread (tests and the task).
  Status check_newest(const std::stop_token& stop);

 private:
  struct State {
    std::optional<std::uint16_t> port;
    BooksControl control;
    std::function<void()> restart;
    bool books_failed = false;
    std::string working;
    std::string problem;
    std::optional<std::int64_t> next_due;
    std::optional<std::int64_t> engine_ready;  // when the schedule began
    // Ends the running work early (a restore stops a backup).
    std::shared_ptr<std::stop_source> work_stop;
    bool stopped = false;
  };
  std::int64_t now() const;
  Result<std::filesystem::path> folder(bool create);
  // Marks the work as running; refused when other work runs or the backups stopped.
  Status begin(const char* what);
  void end(std::string problem);
  std::shared_ptr<std::stop_source> work_stop();
  // Asks a backup being made to stop and waits, bounded, until it has.
  void stop_running_backup();
  Result<Entry> make_one(const std::stop_token& stop, const Progress& progress);
  void prune(const std::filesystem::path& folder, const ManifestKey& key,
             const std::string& just_made);
  Result<ManifestKey> key() const;
  Result<ManifestKey> listing_key() const;
  void run_schedule(const std::stop_token& stop);
  Result<Accounts> accounts() const;

  BackupsConfig config_;
  Guarded<State> state_;
  std::stop_source stop_;  // ends work running on command workers
  // Woken whenever work ends, for the exit's wait.
  std::mutex idle_mutex_;
  std::condition_variable idle_;
  Guarded<Task> schedule_;
};

}  // namespace zv::backup

#include "backup/backups.hpp"

#include <atomic>
#include <cstdio>
#include <optional>
#include <system_error>

#include "backup/folder_setting.hpp"
#include "backup/local_dates.hpp"
#include "backup/restore.hpp"
#include "local/secrets.hpp"
#include "platform/fs/file.hpp"
#include "platform/fs/file_ops.hpp"
#include "platform/fs/no_follow.hpp"
#include "platform/process/current_process.hpp"
#include "platform/os_error.hpp"

namespace zv::backup {

namespace {

// The folder as it really is (links resolved), when no other account
// controls it; otherwise the sentence that says why it is refused.
Result<std::filesystem::path> own_folder(const std::filesystem::path& chosen) {
  std::error_code error;
  const auto real = std::filesystem::canonical(chosen, error);
  if (error) return fail("Choose a folder that exists: " + chosen.string() + " is not one.");
  if (auto why = platform::others_control_folder(chosen, real))
    return fail("Zentavo will not keep backups in " + chosen.string() + ": " + *why +
                ", so another account could read, change or replace them. Choose a folder of "
                "your own.");
  return real;
}

using namespace std::chrono_literals;

// After a failed scheduled backup the next try waits this long.
constexpr std::int64_t retry_seconds = 3600;
// The schedule looks at the wall clock at least this often while it waits:
// a computer that slept may be past the due time when it wakes.
constexpr auto longest_sleep = std::chrono::minutes(10);
// How long the exit waits for work that was told to stop.
constexpr auto stop_deadline = 3s;

Entry entry_of(const Listed& listed) {
  const Manifest& m = listed.manifest;
  return {listed.name,
          listed.made_here,
          m.made_at,
          m.size,
          m.total_rows(),
          m.restore_checked_at,
          m.restore_check_failed,
          m.restore_check_message};
}

bool good(const Manifest& m) { return !m.restore_check_failed; }
// One of this installation's backups that reads whole and passed its checks.
bool good(const Listed& l) { return l.made_here && !l.wrong_size && good(l.manifest); }

void say(const std::string& line) { std::fprintf(stderr, "zentavo: %s\n", line.c_str()); }

// Whether this user can make a file in the folder: a file of a name of its
// own is made new (never through anything already there) and removed.
Status writable(const std::filesystem::path& folder) {
  static std::atomic<unsigned> probes{0};
  const auto probe = folder / (".zentavo-write-check-" + std::to_string(platform::current_process_id()) +
                               "-" + std::to_string(++probes));
  auto made = platform::create_new_file(probe, 0600);
  if (!made) return fail(made.error());
  made->reset();
  (void)platform::remove_file(probe);
  return {};
}

// A failure that says something of the backup itself, not of the work.
bool backups_fault(const std::string& why) {
  return why.starts_with("This file is not a backup") || why.starts_with("The backup is damaged") ||
         why.starts_with("The backup could not be put into a new database");
}

// Putting a backup into a database takes about twice its text in room (the
// rows and their indexes), and a new database about 128 MB more.
std::optional<std::string> short_of_room(const std::filesystem::path& local_data,
                                         const Manifest& manifest) {
  const std::uint64_t text = manifest.text_size ? *manifest.text_size : manifest.size * 8;
  const std::uint64_t needed = manifest.size + 2 * text + 128ull * 1024 * 1024;
  std::error_code error;
  const auto room = std::filesystem::space(local_data, error);
  if (error || room.available >= needed) return std::nullopt;
  return "The disk holding " + local_data.string() + " has only " +
         std::to_string(room.available / (1024 * 1024)) + " MB free; putting this backup into a " +
         "database needs about " + std::to_string(needed / (1024 * 1024)) + " MB.";
}

}  // namespace

Backups::Backups(BackupsConfig config) : config_(std::move(config)) {}

// Does nothing more if the exit was already handled. Otherwise it stops the work, and passing
// false means no last backup is made.
Backups::~Backups() { stop_at_exit(false); }

// Seconds since the epoch; a clock given in the configuration takes the place of the system's.
std::int64_t Backups::now() const {
  if (config_.now) return config_.now();
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Result<std::filesystem::path> Backups::folder(bool create) {
  auto setting = platform::read_text_file(config_.app_data / folder_setting_name);
  std::optional<std::filesystem::path> chosen;
  if (setting) chosen = parse_folder_setting(*setting);
  if (!chosen) {
    const auto folder = default_backup_folder(config_.app_data);
    if (create)
      if (auto made = platform::create_private_folder_path(folder); !made)
        return fail(made.error().prefixed("Zentavo cannot make its backup folder " +
                                          folder.string() + ": "));
    return folder;
  }
  std::error_code error;
  if (!std::filesystem::is_directory(*chosen, error))
    return fail("The backup folder " + chosen->string() +
                " is not there. Plug in its drive, or choose another folder.");
  // Checked again at every use: a folder chosen before this check existed,
  // or one whose rights changed since, takes no backup and loads none.
  return own_folder(*chosen);
}

Result<ManifestKey> Backups::key() const {
  return ManifestKey::load_or_create(config_.local_data);
}

Result<ManifestKey> Backups::listing_key() const {
  // Before the first local start there is no key, and nothing was made here.
  std::error_code no_data;
  if (!std::filesystem::is_directory(config_.local_data, no_data)) return ManifestKey::none();
  return key();
}

Result<Accounts> Backups::accounts() const {
  auto secrets = local::load_or_create_secrets(config_.local_data);
  if (!secrets) return fail(secrets.error());
  return Accounts{local::secret_value(*secrets, "DB_ROOT_PASSWORD"),
                  local::secret_value(*secrets, "DB_PASSWORD")};
}

Status Backups::begin(const char* what) {
  auto locked = state_.lock();
  if (locked->stopped) return fail("Zentavo is closing.");
  if (!locked->working.empty())
    return fail("Zentavo is " + locked->working + " right now. Try again in a moment.");
  locked->working = what;
  locked->work_stop = std::make_shared<std::stop_source>();
  return {};
}

std::shared_ptr<std::stop_source> Backups::work_stop() {
  auto own = state_.lock()->work_stop;
  return own ? own : std::make_shared<std::stop_source>();
}

void Backups::stop_running_backup() {
  std::shared_ptr<std::stop_source> running;
  {
    auto locked = state_.lock();
    if (locked->working == "backing up") running = locked->work_stop;
  }
  if (!running) return;
  running->request_stop();
  // It ends at its next read of the dump; a restore waits that long at most.
  std::unique_lock lock(idle_mutex_);
  idle_.wait_for(lock, stop_deadline * 3, [&] { return state_.lock()->working.empty(); });
}

// Replaces the last problem as well, so an empty text after a success clears an old failure from
// the status.
void Backups::end(std::string problem) {
  {
    auto locked = state_.lock();
    locked->working.clear();
    locked->problem = std::move(problem);
  }
  // The waiting exit tests "working" while holding this mutex. Taking it before the wake-up means
  // the signal cannot fall between that test and the wait. The state's lock has been released by
  // now, so the two are not held together here.
  std::lock_guard lock(idle_mutex_);
  idle_.notify_all();
}

Status Backups::start_schedule(std::uint16_t database_port, BooksControl control) {
  // What a run killed in the middle of its work left: a loaded check copy,
  // temporary backup files. (A restore's are cleared before the books start.)
  remove_scratch(config_.local_data / "database.check");
  if (auto folder = this->folder(false)) {
    std::error_code error;
    if (std::filesystem::is_directory(*folder, error)) clear_unfinished(*folder);
  }
  {
    auto locked = state_.lock();
    if (locked->stopped) return fail("Zentavo is closing.");
    locked->port = database_port;
    locked->control = std::move(control);
  }
  auto task = Task::start("the backups", [this](std::stop_token stop) { run_schedule(stop); });
  if (!task) return fail(task.error());
  *schedule_.lock() = std::move(*task);
  return {};
}

// For books that could not start: the status then offers a restore, and a restore that succeeds
// calls the function kept here.
void Backups::books_failed(std::function<void()> restart) {
  auto locked = state_.lock();
  locked->books_failed = true;
  locked->restart = std::move(restart);
}

BackupStatus Backups::status() {
  BackupStatus status;
  {
    auto locked = state_.lock();
    status.problem = locked->problem;
    status.working = locked->working;
    status.next_due = locked->next_due;
    status.books_failed = locked->books_failed;
  }
  auto folder = this->folder(false);
  if (!folder) {
    status.problem = folder.error();
    return status;
  }
  for (const auto& k : kept_books(config_.local_data)) status.kept_books.push_back({k.name, k.bytes});
  status.folder = *folder;
  auto key = listing_key();
  if (!key) {
    status.problem = key.error();
    return status;
  }
  auto listed = list_backups(*folder, *key);
  if (!listed) {
    // The default folder before the first backup: nothing yet.
    if (!platform::is_not_found(listed.error())) status.problem = listed.error();
    return status;
  }
  const std::int64_t now = this->now();
  for (auto it = listed->rbegin(); it != listed->rend(); ++it) {
    Entry entry = entry_of(*it);
    if (!it->made_here) {
      status.notices.push_back(it->name +
                               " is not made by this Zentavo: it is never checked, counted or "
                               "removed by itself, and restoring it asks you first.");
    } else if (it->manifest.made_at > now) {
      status.notices.push_back("The backup " + it->name + " is dated " +
                               shown_date(it->manifest.made_at) +
                               ", after now (is the computer's clock right?): it counts as made now.");
    }
    if (it->wrong_size) {
      entry.restore_check_failed = true;
      entry.restore_check_message = "The backup is damaged: its file is not as large as it was.";
    }
    status.backups.push_back(entry);
  }
  // The newest by when it was made, a date after now counting as now.
  for (const auto& l : *listed)
    if (good(l) && (!status.last_good ||
                    std::min(l.manifest.made_at, now) >= std::min(status.last_good->made_at, now)))
      status.last_good = entry_of(l);
  return status;
}

Result<Entry> Backups::make_one(const std::stop_token& stop, const Progress& progress) {
  std::optional<std::uint16_t> port = state_.lock()->port;
  if (!port) return fail("The books are not running, so no backup can be made now.");
  auto folder = this->folder(true);
  if (!folder) return fail(folder.error());
  clear_unfinished(*folder);
  auto root = accounts();
  if (!root) return fail(root.error());
  auto key = this->key();
  if (!key) return fail(key.error());
  const DumpSource source{config_.mariadb_dir, *port, root->root_password};
  std::string name;
  auto manifest =
      make_backup(source, *folder, *key, config_.program_version, now(), stop, progress, &name);
  if (!manifest) return fail(manifest.error());
  prune(*folder, *key, name);
  return entry_of({name, *manifest, true});
}

void Backups::prune(const std::filesystem::path& folder, const ManifestKey& key,
                    const std::string& just_made) {
  auto listed = list_backups(folder, key);
  if (!listed) return;
  const std::int64_t now = this->now();
  // Only this installation's backups count, and none is dated after now:
  // planted or mis-dated manifests can push nothing out.
  std::vector<Held> held;
  for (const auto& l : *listed)
    if (l.made_here) held.push_back({l.name, std::min(l.manifest.made_at, now), good(l)});
  for (const auto& name : backups_to_remove(held))
    if (name != just_made) (void)remove_backup(folder, name);
}

Result<Entry> Backups::backup_now(const Progress& progress) {
  if (auto began = begin("backing up"); !began) return fail(began.error());
  // Stopped by the exit, or by a restore that is asked for meanwhile.
  const auto own = work_stop();
  std::stop_callback on_exit(stop_.get_token(), [own] { own->request_stop(); });
  auto made = make_one(own->get_token(), progress);
  if (!made && own->stop_requested() && !stop_.stop_requested())
    made = fail("The backup was stopped: a restore was asked for.");
  if (made) {
    // The next one is due a day from this one, as the status says at once.
    auto locked = state_.lock();
    if (locked->engine_ready)
      locked->next_due = next_backup_due(std::min(made->made_at, now()), *locked->engine_ready,
                                         config_.rules);
  }
  end(made ? std::string() : std::string(made.error()));
  return made;
}

Status Backups::set_folder(const std::filesystem::path& chosen) {
  std::error_code error;
  if (!chosen.is_absolute() || !std::filesystem::is_directory(chosen, error))
    return fail("Choose a folder that exists: " + chosen.string() + " is not one.");
  // The folder as it really is, and only one no other account controls:
  // the setting keeps that path, so a link repointed later changes nothing.
  auto resolved = own_folder(chosen);
  if (!resolved) return fail(resolved.error());
  const std::filesystem::path folder = *resolved;
  if (auto can = writable(folder); !can)
    return fail("Zentavo cannot write in " + folder.string() + ": " + can.error());
  if (auto made = platform::create_private_folder_path(config_.app_data); !made) return made;
  auto written = platform::write_file_atomic(config_.app_data / folder_setting_name,
                                             folder_setting_text(folder), 0600);
  if (!written) return fail(written.error());
  state_.lock()->problem.clear();
  return {};
}

Status Backups::check_newest(const std::stop_token& stop) {
  auto folder = this->folder(false);
  if (!folder) return fail(folder.error());
  auto key = this->key();
  if (!key) return fail(key.error());
  auto listed = list_backups(*folder, *key);
  if (!listed) return fail(listed.error());
  // Only this installation's own: a file anyone else put there is never
  // loaded by itself.
  const Listed* newest = nullptr;
  const std::int64_t at = now();
  for (const auto& l : *listed)
    if (good(l) && (!newest || std::min(l.manifest.made_at, at) >= std::min(newest->manifest.made_at, at)))
      newest = &l;
  if (newest == nullptr) return {};
  auto root = accounts();
  if (!root) return fail(root.error());
  const auto datadir = config_.local_data / "database.check";
  const auto clear = [&] { remove_scratch(datadir); };
  clear();
  // The whole file is read and held against the rules before any of it
  // goes in; what goes in is the copy that was read, not the file in the
  // folder, which another hand may change meanwhile.
  const auto copy = scratch_file(datadir, "sql.gz");
  // Whether a failure is the backup's (damaged, refused, rows that differ)
  // or the check's own (no room, a server that did not start or was
  // killed): only the first is a verdict on the backup.
  bool judged = true;
  Status outcome;
  if (auto short_of = short_of_room(config_.local_data, newest->manifest)) {
    outcome = fail(*short_of);
    judged = false;
  } else {
    outcome = verify_backup(*folder / newest->name, newest->manifest, copy, stop);
    if (!outcome) judged = backups_fault(outcome.error());
  }
  if (outcome) {
    auto server = ScratchServer::create(config_.mariadb_dir, datadir, *root, stop);
    if (!server) {
      outcome = fail(server.error());
      judged = false;
    }
    if (outcome) {
      outcome = server->load(copy, newest->manifest, stop);
      // A server that was killed or crashed says nothing of the backup.
      if (!outcome && (!backups_fault(outcome.error()) || !server->running())) judged = false;
    }
    if (outcome) {
      auto found = server->count_rows(newest->manifest.tables, stop);
      if (!found) {
        outcome = fail(found.error());
        judged = false;
      } else if (auto differs = count_mismatch(newest->manifest.tables, *found)) {
        outcome = fail("The restored books do not match the backup (" + *differs + ").");
      }
    }
    if (server) (void)server->shut_down();
  }
  clear();
  if (stop.stop_requested()) return fail("Zentavo is closing.");
  if (!outcome && !judged) {
    // The backup was not judged: its verdict stays as it was, and the
    // check runs again with the next backup.
    say("the weekly check of the backup " + newest->name + " could not run: " + outcome.error());
    return fail("The weekly check of the backup of " + shown_date(newest->manifest.made_at) +
                " could not run, so the backup keeps its verdict: " + outcome.error());
  }
  Manifest checked = newest->manifest;
  checked.restore_checked_at = now();
  checked.restore_check_failed = !outcome;
  checked.restore_check_message = outcome ? std::string() : std::string(outcome.error());
  if (auto saved = save_manifest(*folder, newest->name, checked, *key); !saved) return saved;
  if (!outcome) {
    say("the weekly check of the backup " + newest->name + " failed: " + outcome.error());
    return fail("The weekly check of the backup of " + shown_date(newest->manifest.made_at) +
                " failed: " + outcome.error());
  }
  return {};
}

void Backups::run_schedule(const std::stop_token& stop) {
  const std::int64_t engine_ready = now();
  state_.lock()->engine_ready = engine_ready;
  std::optional<std::int64_t> failed_at;
  while (!stop.stop_requested()) {
    auto current = status();
    // This installation's backups alone, and one dated after now counts as
    // made now: a wrong date cannot push the next backup out.
    std::optional<std::int64_t> newest, last_check;
    if (current.last_good) newest = std::min(current.last_good->made_at, now());
    for (const auto& e : current.backups)
      if (e.made_here && e.restore_checked_at &&
          (!last_check || *e.restore_checked_at > *last_check))
        last_check = std::min(*e.restore_checked_at, now());
    std::int64_t due = next_backup_due(newest, engine_ready, config_.rules);
    if (failed_at) due = std::max(due, *failed_at + retry_seconds);
    state_.lock()->next_due = due;
    const std::int64_t wait = due - now();
    if (wait > 0) {
      const auto sleep = std::min<std::chrono::milliseconds>(std::chrono::seconds(wait), longest_sleep);
      if (wait_for_stop(stop, sleep)) return;
      continue;
    }
    if (auto began = begin("backing up"); !began) {
      if (wait_for_stop(stop, std::chrono::minutes(1))) return;
      continue;
    }
    const auto own = work_stop();
    std::stop_callback on_stop(stop, [own] { own->request_stop(); });
    auto made = make_one(own->get_token(), {});
    if (!made && own->stop_requested() && !stop.stop_requested())
      made = fail("The backup was stopped: a restore was asked for.");
    if (!made && !stop.stop_requested()) say("backup failed: " + made.error());
    failed_at = made ? std::nullopt : std::optional(now());
    std::string problem = made ? std::string() : std::string(made.error());
    if (made && restore_check_due(last_check, now(), config_.rules)) {
      state_.lock()->working = "checking";
      if (auto checked = check_newest(stop); !checked && !stop.stop_requested())
        problem = checked.error();
    }
    end(stop.stop_requested() ? std::string() : problem);
  }
}

Result<Entry> Backups::restore(const std::string& file, const Progress& progress,
                               const AskOwner& ask) {
  auto folder = this->folder(false);
  if (!folder) return fail(folder.error());
  auto key = listing_key();
  if (!key) return fail(key.error());
  auto listed = list_backups(*folder, *key);
  if (!listed) return fail(listed.error());
  const Listed* chosen = nullptr;
  for (const auto& l : *listed)
    if (file == l.name || std::filesystem::path(file) == *folder / l.name) chosen = &l;
  if (chosen == nullptr) return fail("That is not one of Zentavo's backups.");
  if (!chosen->made_here) {
    const std::string question =
        "The backup " + chosen->name + " in " + folder->string() +
        " was not made by this Zentavo: its manifest says it was made on " +
        shown_date(chosen->manifest.made_at) + " by Zentavo " +
        chosen->manifest.program_version +
        ", on another computer or by someone else. Put your books back from it? "
        "The books you have now are kept.";
    if (!ask || !ask("Restore a backup from elsewhere?", question))
      return fail("The backup " + chosen->name +
                  " was not made by this Zentavo, and it was not put back.");
  }
  // A backup that is being made gives way: the owner asked for the books back.
  stop_running_backup();
  if (auto began = begin("restoring"); !began) return fail(began.error());
  const auto stop = stop_.get_token();
  const auto finish = [&](Result<Entry> outcome) {
    end(outcome ? std::string() : std::string(outcome.error()));
    return outcome;
  };
  const auto path = *folder / chosen->name;
  // A damaged backup, or one that holds more than the books, is refused
  // before anything stops; what is loaded is the copy that was checked.
  remove_scratch(config_.local_data / restore_folder_name);
  // A full disk is named before anything starts, not found half-way.
  if (auto short_of = short_of_room(config_.local_data, chosen->manifest))
    return finish(fail(*short_of));
  const auto copy = verified_copy_path(config_.local_data);
  if (auto checked = verify_backup(path, chosen->manifest, copy, stop, progress); !checked) {
    // One of this installation's own that does not read back, or holds what
    // a backup does not, is marked: it no longer counts as good.
    if (chosen->made_here && backups_fault(checked.error()) && !stop.stop_requested()) {
      Manifest marked = chosen->manifest;
      marked.restore_checked_at = now();
      marked.restore_check_failed = true;
      marked.restore_check_message = checked.error();
      if (auto key_now = this->key())
        (void)save_manifest(*folder, chosen->name, marked, *key_now);
    }
    return finish(fail(checked.error()));
  }
  auto root = accounts();
  if (!root) {
    remove_scratch(config_.local_data / restore_folder_name);
    return finish(fail(root.error()));
  }

  BooksControl control;
  std::function<void()> restart;
  {
    auto locked = state_.lock();
    control = locked->control;
    restart = locked->restart;
  }
  const bool running = bool(control.start_books);
  if (running) control.stop_engine();
  if (auto built = build_restored_folder(config_.mariadb_dir, config_.local_data, *root, copy,
                                         chosen->manifest, stop, progress);
      !built) {
    if (running) (void)control.start_books(stop);
    return finish(fail(built.error()));
  }
  if (running) control.stop_database();
  auto kept = swap_in_restored(config_.local_data, now());
  if (!kept) {
    if (running) (void)control.start_books(stop);
    return finish(fail(kept.error()));
  }
  if (running) {
    if (auto started = control.start_books(stop); !started) {
      control.stop_engine();
      control.stop_database();
      const auto undone = undo_swap(config_.local_data, *kept);
      (void)control.start_books(stop);
      return finish(fail("The restored books did not start" +
                         std::string(undone ? ", so the books are as they were: "
                                            : ", and putting the old books back failed: ") +
                         (undone ? started.error() : undone.error())));
    }
  }
  // The restored books run: the oldest replaced ones beyond the bound go.
  if (running) prune_kept_books(config_.local_data);
  auto restored = finish(entry_of(*chosen));
  // The books could not start before: the program starts again on the
  // restored ones (once this work has ended, so that the exit need not wait).
  if (!running && restart) restart();
  return restored;
}

// Ends all work and, if the books still run and a backup is due, makes a last one. The stopped
// flag is set first, so no new job can slip in between the waits.
void Backups::stop_at_exit(bool books_running) {
  {
    auto locked = state_.lock();
    if (locked->stopped) return;
    locked->stopped = true;
  }
  stop_.request_stop();
  // Moved out so that the lock is not held during the wait of up to three seconds.
  Task schedule = std::move(*schedule_.lock());
  if (!schedule.stop_and_join(stop_deadline)) {
    *schedule_.lock() = std::move(schedule);  // still owned: the destructor joins it
    return;
  }
  const auto busy = [this] { return !state_.lock()->working.empty(); };
  // Work on a command's worker was told to stop and ends at once.
  {
    // Waits for a job on a command's worker, which the schedule's join does not cover. The test
    // runs under this mutex, as end expects.
    std::unique_lock lock(idle_mutex_);
    idle_.wait_for(lock, stop_deadline, [&] { return !busy(); });
  }
  // If a job is still busy after the wait, a second one must not start on the same folder.
  if (!books_running || busy()) return;
  auto current = status();
  std::optional<std::int64_t> newest;
  if (current.last_good) newest = current.last_good->made_at;
  if (!backup_due_at_exit(newest, now(), config_.rules)) return;
  // Calls make_one without begin, which refuses once stopped is set. The task brings its own stop
  // token, because the object's has already been triggered.
  auto task = Task::start("the backup at exit", [this](std::stop_token stop) {
    if (auto made = make_one(stop, {}); !made && !stop.stop_requested())
      say("backup at exit failed: " + made.error());
  });
  if (!task) return;
  // The last backup may take as long as the configured limit. After that it is told to stop, and a
  // task that still does not end is kept in the schedule's place, so that its owner outlives this
  // call.
  if (!task->join_for(config_.exit_limit)) {
    // Unfinished: stopped, and its temporary file goes with it.
    if (!task->stop_and_join(stop_deadline)) *schedule_.lock() = std::move(*task);
  }
}

}  // namespace zv::backup

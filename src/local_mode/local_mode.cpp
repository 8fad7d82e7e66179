#include "local_mode/local_mode.hpp"

#include "backup/restore.hpp"
#include "backup/scratch_server.hpp"
#include "local/database_server.hpp"
#include "local/engine_process.hpp"
#include "local/runtime_stop.hpp"
#include "platform/process/readiness.hpp"

namespace zv::local {

namespace {
// Joining a watchdog that was told to stop takes a moment: its only long
// wait takes the stop token, and a restart it may be doing is quick.
constexpr std::chrono::seconds watchdog_deadline{2};
constexpr unsigned engine_ready_seconds = 600;

std::uint16_t port_of(const std::string& url) {
  const auto colon = url.rfind(':');
  return colon == std::string::npos
             ? 0
             : static_cast<std::uint16_t>(std::strtoul(url.c_str() + colon + 1, nullptr, 10));
}
}  // namespace

LocalMode::~LocalMode() {
  // The owner normally stopped it with a deadline already; this only covers
  // an owner that ends early (a failed start-up), where nothing may be left.
  (void)stop(std::chrono::hours(1));
}

Status LocalMode::start(StartInputs inputs, std::shared_ptr<StartObserver> observer,
                        WatchdogTiming watchdog_timing) {
  auto locked = state_.lock();
  if (locked->started) return fail("The local runtime was started already.");
  if (locked->stopping) return fail(closing_message);
  auto backups = std::make_shared<backup::Backups>(backup::BackupsConfig{
      .app_data = inputs.app_data.empty() ? inputs.local_data.parent_path() : inputs.app_data,
      .local_data = inputs.local_data,
      .mariadb_dir = inputs.layout.mariadb_dir,
      .program_version = inputs.app_version,
  });
  locked->backups = backups;
  locked->local_data = inputs.local_data;
  locked->mariadb_dir = inputs.layout.mariadb_dir;
  locked->watchdog_timing = watchdog_timing;
  locked->on_engine_down = inputs.on_engine_down;
  // A database that cannot start gets the offer of its newest backup.
  inputs.on_database_failed = [backups, restart = inputs.restart_program,
                               earlier = inputs.on_database_failed] {
    backups->books_failed(restart);
    if (earlier) earlier();
  };
  auto task = Task::start("the local start", [this, inputs = std::move(inputs),
                                              observer = std::move(observer),
                                              watchdog_timing](std::stop_token stop) mutable {
    inputs.stop = stop;
    // A restore cut short between its renames is finished (or undone) first.
    if (auto finished = backup::finish_interrupted_restore(inputs.local_data); !finished) {
      observer->on_failed(finished.error());
      return;
    }
    auto runtime = run_local_start(inputs);
    if (!runtime) {
      observer->on_failed(runtime.error());
      return;
    }
    auto handed = hand_over(*runtime, inputs, watchdog_timing);
    if (!handed || !*handed) {
      // Closing, or no thread for the watchdog: what was started stops here.
      stop_local_runtime(**runtime);
      observer->on_failed(handed ? std::string(closing_message)
                                 : "Zentavo could not watch its books engine: " + handed.error());
      return;
    }
    observer->on_ready((*runtime)->engine_url, *runtime);
  });
  if (!task) return fail(task.error());
  locked->start = std::move(*task);
  locked->started = true;
  return {};
}

Result<bool> LocalMode::hand_over(const std::shared_ptr<LocalRuntime>& runtime,
                                  const StartInputs& inputs, const WatchdogTiming& timing) {
  std::shared_ptr<backup::Backups> backups;
  {
    auto locked = state_.lock();
    if (locked->stopping) return false;
    // The watchdog holds its own share and ends by itself once the engine
    // slot is empty, or at once when told to stop.
    auto watchdog = Task::start("the engine watchdog", [runtime, timing,
                                                       on_down = inputs.on_engine_down](
                                                          std::stop_token stop) {
      watch_engine(runtime, std::move(stop), timing, on_down);
    });
    if (!watchdog) return fail(watchdog.error());
    locked->watchdog = std::move(*watchdog);
    locked->runtime = runtime;
    backups = locked->backups;
  }
  // Backups that cannot be scheduled leave the books running; the status says so.
  (void)backups->start_schedule(runtime->database_port,
                                {.stop_engine = [this] { stop_engine_for_restore(); },
                                 .stop_database = [this] { stop_database_for_restore(); },
                                 .start_books = [this](const std::stop_token& stop) {
                                   return start_books_after_restore(stop);
                                 }});
  return true;
}

std::shared_ptr<backup::Backups> LocalMode::backups() { return state_.lock()->backups; }

void LocalMode::stop_engine_for_restore() {
  Task watchdog;
  std::shared_ptr<LocalRuntime> runtime;
  {
    auto locked = state_.lock();
    watchdog = std::move(locked->watchdog);
    runtime = locked->runtime;
  }
  if (!watchdog.stop_and_join(watchdog_deadline)) state_.lock()->watchdog = std::move(watchdog);
  if (!runtime) return;
  runtime->engine_slot.with([](std::optional<platform::ChildProcess>& slot) {
    if (!slot) return;
    stop_engine(*slot);
    slot.reset();
  });
}

void LocalMode::stop_database_for_restore() {
  auto runtime = this->runtime();
  if (!runtime) return;
  runtime->database_slot.with([&runtime](std::optional<platform::ChildProcess>& slot) {
    if (!slot) return;
    stop_database_server(runtime->mariadb_dir, runtime->database_port, runtime->root_password,
                         *slot);
    slot.reset();
  });
}

Status LocalMode::start_books_after_restore(const std::stop_token& stop) {
  std::shared_ptr<LocalRuntime> runtime;
  std::filesystem::path local_data, mariadb_dir;
  {
    auto locked = state_.lock();
    if (locked->stopping) return fail(closing_message);
    runtime = locked->runtime;
    local_data = locked->local_data;
    mariadb_dir = locked->mariadb_dir;
  }
  if (!runtime) return fail(closing_message);
  // The same ports as before, so that the engine's settings and the
  // window's address stay right.
  // The server starts outside the slot's lock (it may take a while); only
  // this restore's own thread fills the slot meanwhile.
  const bool server_running = runtime->database_slot.with(
      [](std::optional<platform::ChildProcess>& slot) { return slot.has_value(); });
  if (!server_running) {
    auto server =
        local::restart_database_server(mariadb_dir, local_data, runtime->database_port, stop);
    if (!server) return fail(server.error());
    if (state_.lock()->stopping) {
      // Closed meanwhile: the stop has emptied the slots already.
      stop_database_server(mariadb_dir, runtime->database_port, runtime->root_password, *server);
      return fail(closing_message);
    }
    runtime->database_slot.with(
        [&](std::optional<platform::ChildProcess>& slot) { slot = std::move(*server); });
  }
  auto engine = spawn_engine(runtime->launch, /*append_log=*/true);
  if (!engine) return fail(engine.error());
  const auto outcome = platform::wait_until_listening(port_of(runtime->engine_url),
                                                      engine_ready_seconds, *engine, stop);
  if (outcome != platform::ReadyWait::Ready) {
    stop_engine(*engine);
    if (stop.stop_requested()) return fail(closing_message);
    note_failed_engine_start(runtime->launch, *engine, outcome, engine_ready_seconds);
    return fail("the engine did not start — see " + runtime->launch.log_file.string());
  }
  runtime->engine_slot.with(
      [&](std::optional<platform::ChildProcess>& slot) { slot = std::move(*engine); });
  return start_watchdog(runtime);
}

Status LocalMode::start_watchdog(const std::shared_ptr<LocalRuntime>& runtime) {
  auto locked = state_.lock();
  if (locked->stopping) return fail(closing_message);
  auto watchdog = Task::start("the engine watchdog", [runtime, timing = locked->watchdog_timing,
                                                     on_down = locked->on_engine_down](
                                                        std::stop_token stop) {
    watch_engine(runtime, std::move(stop), timing, on_down);
  });
  if (!watchdog) return fail(watchdog.error());
  locked->watchdog = std::move(*watchdog);
  return {};
}

std::shared_ptr<LocalRuntime> LocalMode::runtime() { return state_.lock()->runtime; }

Status LocalMode::stop(std::chrono::milliseconds start_deadline) {
  Task start;
  {
    auto locked = state_.lock();
    locked->stopping = true;
    start = std::move(locked->start);
  }
  // Never joined under the lock: the start takes it to hand over.
  if (auto joined = start.stop_and_join(start_deadline); !joined) {
    // Still owned here, so that nothing forgets it.
    state_.lock()->start = std::move(start);
    return joined;
  }
  // The backups stop next (a restore under way included); one more is made
  // while the books still run, when one is due, within its bound. That time
  // comes out of the server's grace: the stop keeps one bound, whatever
  // came before it (a frozen server makes the backup wait its whole limit).
  const StopDeadline grace_until = std::chrono::steady_clock::now() + server_stop_grace;
  std::shared_ptr<backup::Backups> backups = state_.lock()->backups;
  if (backups) backups->stop_at_exit(runtime() != nullptr);
  Task watchdog;
  std::shared_ptr<LocalRuntime> runtime;
  {
    auto locked = state_.lock();
    watchdog = std::move(locked->watchdog);
    runtime = locked->runtime;
  }
  Status result = watchdog.stop_and_join(watchdog_deadline);
  if (!result) state_.lock()->watchdog = std::move(watchdog);
  if (runtime) stop_local_runtime(*runtime, grace_until);
  return result;
}

}  // namespace zv::local

#pragma once
// LocalMode: the owner of everything local mode runs. The start sequence runs
// on a task of its own; once the engine answers, the engine's watchdog runs
// on another, the books' backups on a third, and the running database
// server and engine are held here. stop() ends all of it in order, each part
// bounded: the start is told to stop (it stops what it started) and joined
// within a deadline, then the backups (with one last backup when one is
// due), then the watchdog, then the engine and the database server.

#include <chrono>
#include <memory>
#include <string>

#include "backup/backups.hpp"
#include "common/guarded.hpp"
#include "common/result.hpp"
#include "common/task.hpp"
#include "local/local_start.hpp"
#include "local/watchdog.hpp"

namespace zv::local {

// What the window side does with the outcome. Both calls come from the
// start's task; an implementation hands them to the window's own thread and
// does nothing when the main window is gone.
class StartObserver {
 public:
  virtual ~StartObserver() = default;
  // The start failed and everything it started was stopped; the message is
  // the one sentence the start page shows (through zvFailed).
  virtual void on_failed(const std::string& message) = 0;
  // The engine answers and its watchdog runs: register the handle as the
  // application's LocalRuntime, then send the main window to engine_url.
  virtual void on_ready(const std::string& engine_url, std::shared_ptr<LocalRuntime> runtime) = 0;
};

class LocalMode {
 public:
  LocalMode() = default;
  // Stops whatever still runs (see stop), waiting as long as that takes.
  ~LocalMode();
  LocalMode(const LocalMode&) = delete;
  LocalMode& operator=(const LocalMode&) = delete;

  // Starts the sequence on a task of its own; inputs.stop is replaced by the
  // task's own stop token. The outcome reaches the observer exactly once,
  // unless the mode is stopped first. Refused when a start was made before,
  // or no thread can be made.
  [[nodiscard]] Status start(StartInputs inputs, std::shared_ptr<StartObserver> observer,
                             WatchdogTiming watchdog_timing = {});

  // The running runtime once the start has handed it over; null before.
  std::shared_ptr<LocalRuntime> runtime();

  // The books' backups, from the start on (null before it): their schedule
  // runs once the engine answers; a restore is offered when the books'
  // database cannot start.
  std::shared_ptr<backup::Backups> backups();

  // Ends local mode. A start still on its way is told to stop and given
  // start_deadline to finish (it stops what it started); a start that does
  // not finish by then is named in the failure and stays owned here. Then
  // the watchdog ends and the engine and the database server are stopped
  // (their own waits are bounded). A second call does nothing more.
  [[nodiscard]] Status stop(std::chrono::milliseconds start_deadline);

 private:
  struct State {
    Task start;
    Task watchdog;
    std::shared_ptr<LocalRuntime> runtime;
    bool started = false;
    bool stopping = false;
    std::shared_ptr<backup::Backups> backups;
    // What a restore needs to start the books again.
    std::filesystem::path local_data;
    std::filesystem::path mariadb_dir;
    WatchdogTiming watchdog_timing;
    std::function<void(const std::string&)> on_engine_down;
  };
  // Hands the running runtime over, with its watchdog; false when the mode
  // is stopping (the caller then stops the runtime itself).
  Result<bool> hand_over(const std::shared_ptr<LocalRuntime>& runtime,
                         const StartInputs& inputs, const WatchdogTiming& timing);

  // What a restore does with the running books (backup::BooksControl).
  void stop_engine_for_restore();
  void stop_database_for_restore();
  Status start_books_after_restore(const std::stop_token& stop);
  Status start_watchdog(const std::shared_ptr<LocalRuntime>& runtime);

  Guarded<State> state_;
};

}  // namespace zv::local

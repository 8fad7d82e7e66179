#pragma once
// The background sync: a connector kept running in sync mode, supervised by
// one thread per start, its events kept for the page to ask for.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "common/result.hpp"
#include "tally/connector_rules.hpp"
#include "tally/output_lines.hpp"
#include "tally/sync_settings.hpp"

namespace zv::platform {
class ChildProcess;
}

namespace zv::tally {

// What the sync needs from the rest of the program.
struct SyncServices {
  std::function<Result<ConnectorCommand>()> locate;
  // The running local engine's address, once the local runtime has
  // registered it.
  std::function<std::optional<std::string>()> engine_url;
  std::function<Result<std::filesystem::path>()> app_data_dir;
  // The pause before a connector is started again, and between two looks
  // for the local engine. Tests shorten them.
  std::chrono::milliseconds restart_delay = std::chrono::seconds(30);
  std::chrono::milliseconds engine_wait = std::chrono::seconds(2);
};

// What the "exit" event announces; the actual pause is restart_delay.
inline constexpr int restart_in_seconds = 30;
inline constexpr std::size_t recent_limit = 50;

// One for the whole process, shared by the commands, the supervisors and
// the shell's exit.
class Sync {
 public:
  explicit Sync(SyncServices services);
  ~Sync();
  Sync(const Sync&) = delete;
  Sync& operator=(const Sync&) = delete;

  const SyncServices services;

  // Guards child, recent, config, settings_dir and generation. Held only to
  // read or change them (and to hand a process to reap_in_background): never
  // while a connector is found, started, read or waited for.
  std::mutex mutex;
  // Woken by every start and stop.
  std::condition_variable changed;
  std::unique_ptr<platform::ChildProcess> child;
  std::deque<Json> recent;  // oldest first, at most recent_limit
  std::optional<SyncConfig> config;
  std::optional<std::filesystem::path> settings_dir;
  std::uint64_t generation = 0;
  // Written once at start-up, before any supervisor runs.
  std::atomic<bool> local_starting{false};
};

// Begins a new generation with these settings: the running connector is
// stopped, the events are emptied and a new supervisor starts.
void start_sync(const std::shared_ptr<Sync>& sync, SyncConfig config,
                std::filesystem::path settings_dir);

// Ends the running generation; with forget, the settings go and "stopped" is
// recorded. True when a connector was running.
bool stop_sync(Sync& sync, bool forget);

// Stores the value for the generation (dropped when that has passed), with
// "at" set and a repeated waiting or idle state replacing the previous one.
void record_event(Sync& sync, std::uint64_t generation, Json value);

// Waits for the time to pass: true when it has, false as soon as a start or
// stop ends the generation.
bool wait_for_restart(Sync& sync, std::uint64_t generation, std::chrono::milliseconds delay);

struct WaitForEngine {};
struct NoConnector {
  std::string message;
};
struct RunConnector {
  ConnectorCommand command;
  std::string server;  // the address passed to the connector
};
using SyncPlan = std::variant<WaitForEngine, NoConnector, RunConnector>;

// What the supervisor does next for these settings. Called without the lock.
SyncPlan resolve_sync_connector(const Sync& sync, const SyncConfig& config);

// Terminates the process, then reaps it on a short-lived thread of its own.
void reap_in_background(std::unique_ptr<platform::ChildProcess> process);

// The status object; the token is never part of it.
Json sync_status(Sync& sync);

// Reads the saved settings at start-up and resumes the sync when they are
// usable; anything else is ignored silently.
void resume_sync(const std::shared_ptr<Sync>& sync, bool local_starting);

}  // namespace zv::tally

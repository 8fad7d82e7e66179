#pragma once
// The background sync: a connector kept running in sync mode, supervised by
// one task per start, its events kept for the page to ask for.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>

#include "common/guarded.hpp"
#include "common/result.hpp"
#include "common/task_group.hpp"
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
// the shell's exit. It owns every thread of the sync.
class Sync {
 public:
  explicit Sync(SyncServices services);
  // Stops as stop_and_join does, with a short deadline.
  ~Sync();
  Sync(const Sync&) = delete;
  Sync& operator=(const Sync&) = delete;

  // The shell's exit: the sync stops without forgetting its settings, and
  // every thread of it (supervisors, their error collectors, the stops of
  // old connectors) is asked to stop and joined within the deadline. No
  // sync starts from then on. The failure names the threads that did not
  // stop in time.
  [[nodiscard]] Status stop_and_join(std::chrono::milliseconds deadline);

  const SyncServices services;
  // Written once at start-up, before any supervisor runs.
  std::atomic<bool> local_starting{false};

  // Held only to read or change it: never while a connector is found,
  // started, read or waited for.
  struct State {
    std::unique_ptr<platform::ChildProcess> child;
    std::deque<Json> recent;  // oldest first, at most recent_limit
    std::optional<SyncConfig> config;
    std::optional<std::filesystem::path> settings_dir;
    // The running generation: every start and every stop requests its stop
    // (with the lock held) and begins a new one. A supervisor ends once its
    // generation's stop is requested, and events of an ended generation are
    // dropped.
    std::stop_source generation;
  };
  Guarded<State> state;

  // Serialises a change of the settings file with the start or stop that
  // goes with it, so that the running sync always has the settings on disk
  // (two starts at once cannot run the one and keep the other).
  std::mutex settings_file;

  // Supervisors and the stops of old connectors.
  TaskGroup tasks;
};

// Begins a new generation with these settings: the running connector is
// stopped, the events are emptied and a new supervisor starts.
void start_sync(Sync& sync, SyncConfig config, std::filesystem::path settings_dir);

// Ends the running generation; with forget, the settings go and "stopped" is
// recorded. True when a connector was running.
bool stop_sync(Sync& sync, bool forget);

// The running generation, for a supervisor (and tests).
std::stop_token current_generation(Sync& sync);

// Stores the value for the generation (dropped when that has ended), with
// "at" set and a repeated waiting or idle state replacing the previous one.
void record_event(Sync& sync, const std::stop_token& generation, Json value);

// Waits for the time to pass: true when it has, false as soon as a start or
// stop ends the generation.
bool wait_for_restart(const std::stop_token& generation, std::chrono::milliseconds delay);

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

// Terminates the process, then waits for its end on a short-lived task of
// the sync's own.
void reap_in_background(Sync& sync, std::unique_ptr<platform::ChildProcess> process);

// The status object; the key is never part of it. Cheap: every kept event
// is small (sync_event_limit).
Json sync_status(Sync& sync);

// Reads the saved settings at start-up and resumes the sync when they are
// usable; anything else is ignored silently.
void resume_sync(const std::shared_ptr<Sync>& sync, bool local_starting);

}  // namespace zv::tally

/*
 * Runs the sync as a series of generations, each with its own stop source in the shared state. A
 * start or a stop takes the lock, ends the old generation, installs a new one and takes the
 * connector out; the connector is then ended on a background task once the lock is released.
 * Events come in through record_event, which checks its generation under the same lock, so a late
 * event cannot land among those of a newer start. sync_status turns the same state into the answer
 * for the page.
 */
#include "tally/sync.hpp"

#include "platform/fs/file.hpp"
#include "platform/process/child_process.hpp"
#include "tally/sync_lines.hpp"
#include "tally/sync_supervisor.hpp"

namespace zv::tally {

namespace {

constexpr auto destructor_deadline = std::chrono::seconds(2);
// A connector is forced to end; a second forced end follows if it has not
// gone after this, and the wait for it then ends with the sync.
constexpr auto reap_grace = std::chrono::seconds(5);
constexpr auto longest_wait = std::chrono::hours(1);

// A clock set before 1970 gives 0 instead of a negative time.
std::int64_t now_in_milliseconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : ms;
}

Json member_or_null(const Json& object, const char* key) {
  auto found = object.find(key);
  return found == object.end() ? Json(nullptr) : *found;
}

bool is_repeatable_state(const Json& value) {
  if (!value.is_object()) return false;
  auto event = value.find("event");
  return event != value.end() && event->is_string() &&
         (*event == "waiting" || *event == "idle");
}

// Ends the running generation and begins the next; the old connector is
// handed back for its stop. With the lock held.
std::unique_ptr<platform::ChildProcess> end_generation(Sync::State& state) {
  // The stop has to be requested before the source is replaced: tokens already handed out belong
  // to the old source, and assigning a new one would not stop their holders.
  state.generation.request_stop();
  state.generation = std::stop_source();
  return std::move(state.child);
}

}  // namespace

Sync::Sync(SyncServices services_) : services(std::move(services_)) {}

Sync::~Sync() { (void)stop_and_join(destructor_deadline); }

Status Sync::stop_and_join(std::chrono::milliseconds deadline) {
  (void)stop_sync(*this, /*forget=*/false);
  // Comes after stop_sync, which starts a task in this group to wait for the connector.
  return tasks.stop_and_join(deadline);
}

std::stop_token current_generation(Sync& sync) {
  return sync.state.with([](Sync::State& state) { return state.generation.get_token(); });
}

void record_event(Sync& sync, const std::stop_token& generation, Json value) {
  // Overwrites an "at" the connector may have sent itself.
  if (value.is_object()) value["at"] = now_in_milliseconds();
  const bool repeatable = is_repeatable_state(value);
  auto state = sync.state.lock();
  // Stops are requested with the lock held: an ended generation adds nothing.
  if (generation.stop_requested()) return;
  auto& recent = state->recent;
  // Two "waiting" events in a row with the same reason leave one entry with the newer time;
  // "waiting" followed by "idle", or by another reason, keeps both. A missing reason counts as
  // null.
  if (repeatable && !recent.empty()) {
    const Json& newest = recent.back();
    if (newest.is_object() && same_value(member_or_null(newest, "event"), value["event"]) &&
        same_value(member_or_null(newest, "reason"), member_or_null(value, "reason")))
      recent.pop_back();
  }
  recent.push_back(std::move(value));
  while (recent.size() > recent_limit) recent.pop_front();
}

bool wait_for_restart(const std::stop_token& generation, std::chrono::milliseconds delay) {
  return !wait_for_stop(generation, delay);
}

void reap_in_background(Sync& sync, std::unique_ptr<platform::ChildProcess> process) {
  if (!process) return;
  (void)process->terminate();
  // Shared with the task, so the process object lives on after this call returns.
  auto owned = std::shared_ptr<platform::ChildProcess>(std::move(process));
  // Refused only at the program's exit; the process, terminated, is then
  // left to the platform's reaper.
  (void)sync.tasks.start("Tally sync connector stop", [owned](std::stop_token stop) {
    // Only a wait that runs out its 5 seconds goes on to the second terminate; an error, an ended
    // process or a requested stop finishes the task here.
    if (auto ended = owned->wait_for(reap_grace, stop); !ended || *ended || stop.stop_requested()) return;
    (void)owned->terminate();
    while (!stop.stop_requested()) {
      if (auto ended = owned->wait_for(longest_wait, stop); !ended || *ended) return;
    }
  });
}

void start_sync(Sync& sync, SyncConfig config, std::filesystem::path settings_dir) {
  std::stop_token generation;
  std::unique_ptr<platform::ChildProcess> old;
  {
    auto state = sync.state.lock();
    old = end_generation(*state);
    // Taken under the same lock hold as the change. If another start follows before the supervisor
    // below begins, this token is already stopped and that supervisor ends instead of running
    // beside the newer one.
    generation = state->generation.get_token();
    state->config = std::move(config);
    state->settings_dir = std::move(settings_dir);
    state->recent.clear();
  }
  reap_in_background(sync, std::move(old));
  start_supervisor(sync, std::move(generation));
}

bool stop_sync(Sync& sync, bool forget) {
  std::stop_token generation;
  std::unique_ptr<platform::ChildProcess> old;
  {
    auto state = sync.state.lock();
    old = end_generation(*state);
    generation = state->generation.get_token();
    if (forget) state->config.reset();
  }
  // Read before the pointer is moved away on the next line.
  const bool was_running = old != nullptr;
  reap_in_background(sync, std::move(old));
  // Recorded under the new generation, since the old one would drop it. Earlier events stay in the
  // list; only a start empties it.
  if (forget) record_event(sync, generation, Json{{"event", "stopped"}, {"by", "owner"}});
  return was_running;
}

// "running" tells whether a connector is held at this moment, so just after a start it can be
// false while "configured" is already true.
Json sync_status(Sync& sync) {
  auto state = sync.state.lock();
  Json recent = Json::array();
  for (const auto& entry : state->recent) recent.push_back(entry);
  return Json{
      {"running", state->child != nullptr},
      {"configured", state->config.has_value()},
      {"server", state->config ? Json(state->config->server) : Json(nullptr)},
      {"port", state->config ? Json(state->config->port) : Json(nullptr)},
      {"lastEvent", state->recent.empty() ? Json(nullptr) : state->recent.back()},
      {"recent", std::move(recent)},
  };
}

void resume_sync(const std::shared_ptr<Sync>& sync, bool local_starting) {
  sync->local_starting = local_starting;
  auto folder = sync->services.app_data_dir();
  if (!folder) return;
  auto config = read_sync_settings(*folder);
  if (!config) return;
  // Parsing lets port 0 and a malformed unprotected key through, so saved settings pass the same
  // checks here as those of a start command.
  if (!is_valid_sync_token(config->token) || !is_allowed_server(config->server) ||
      config->port == 0)
    return;
  std::lock_guard saving(sync->settings_file);
  start_sync(*sync, std::move(*config), std::move(*folder));
}

}  // namespace zv::tally

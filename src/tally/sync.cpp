#include "tally/sync.hpp"

#include <thread>

#include "platform/fs/file.hpp"
#include "platform/process/child_process.hpp"
#include "tally/sync_supervisor.hpp"

namespace zv::tally {

Sync::Sync(SyncServices services_) : services(std::move(services_)) {}
Sync::~Sync() = default;

namespace {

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

}  // namespace

void record_event(Sync& sync, std::uint64_t generation, Json value) {
  std::lock_guard lock(sync.mutex);
  if (generation != sync.generation) return;
  if (value.is_object()) value["at"] = now_in_milliseconds();
  if (is_repeatable_state(value) && !sync.recent.empty()) {
    const Json& newest = sync.recent.back();
    if (newest.is_object() && member_or_null(newest, "event") == value["event"] &&
        member_or_null(newest, "reason") == member_or_null(value, "reason"))
      sync.recent.pop_back();
  }
  sync.recent.push_back(std::move(value));
  while (sync.recent.size() > recent_limit) sync.recent.pop_front();
}

bool wait_for_restart(Sync& sync, std::uint64_t generation, std::chrono::milliseconds delay) {
  const auto deadline = std::chrono::steady_clock::now() + delay;
  std::unique_lock lock(sync.mutex);
  while (sync.generation == generation) {
    if (std::chrono::steady_clock::now() >= deadline) return true;
    sync.changed.wait_until(lock, deadline);
  }
  return false;
}

void reap_in_background(std::unique_ptr<platform::ChildProcess> process) {
  if (!process) return;
  (void)process->terminate();
  std::thread([process = std::move(process)] {
    for (int i = 0; i < 50; ++i) {
      if (process->try_wait().value_or(std::nullopt)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (process->try_wait().value_or(std::nullopt)) return;
    (void)process->terminate();
    (void)process->wait();
  }).detach();
}

void start_sync(const std::shared_ptr<Sync>& sync, SyncConfig config,
                std::filesystem::path settings_dir) {
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(sync->mutex);
    generation = ++sync->generation;
    reap_in_background(std::move(sync->child));
    sync->config = std::move(config);
    sync->settings_dir = std::move(settings_dir);
    sync->recent.clear();
  }
  sync->changed.notify_all();
  start_supervisor(sync, generation);
}

bool stop_sync(Sync& sync, bool forget) {
  bool was_running = false;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(sync.mutex);
    generation = ++sync.generation;
    was_running = sync.child != nullptr;
    reap_in_background(std::move(sync.child));
    if (forget) sync.config.reset();
  }
  if (forget) record_event(sync, generation, Json{{"event", "stopped"}, {"by", "owner"}});
  sync.changed.notify_all();
  return was_running;
}

Json sync_status(Sync& sync) {
  std::lock_guard lock(sync.mutex);
  Json recent = Json::array();
  for (const auto& entry : sync.recent) recent.push_back(entry);
  return Json{
      {"running", sync.child != nullptr},
      {"configured", sync.config.has_value()},
      {"server", sync.config ? Json(sync.config->server) : Json(nullptr)},
      {"port", sync.config ? Json(sync.config->port) : Json(nullptr)},
      {"lastEvent", sync.recent.empty() ? Json(nullptr) : sync.recent.back()},
      {"recent", std::move(recent)},
  };
}

void resume_sync(const std::shared_ptr<Sync>& sync, bool local_starting) {
  sync->local_starting = local_starting;
  auto folder = sync->services.app_data_dir();
  if (!folder) return;
  auto text = platform::read_text_file(*folder / sync_settings_name);
  if (!text) return;
  auto config = parse_sync_settings(*text);
  if (!config) return;
  if (!is_valid_sync_token(config->token) || !is_allowed_server(config->server) ||
      config->port == 0)
    return;
  start_sync(sync, std::move(*config), std::move(*folder));
}

}  // namespace zv::tally

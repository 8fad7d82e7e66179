#pragma once
// Updates in the running program: the check_for_updates command, the
// update-check thread started at the end of set-up, and their end at exit.
//
// main registers the service as shared state, adds the command and the exit
// step; set-up starts the thread:
//
//   auto updates = updates::UpdateService::create(handle, updates::builtin_config());
//   builder.manage(updates).exit_step([updates] { updates->stop(); });
//   updates::add_update_commands(*table, updates);
//   ...
//   updates::start_update_check_thread(handle);  // at the end of set-up

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "commands/command_table.hpp"
#include "common/task_group.hpp"
#include "platform/shell/application.hpp"
#include "updates/release_updater.hpp"
#include "updates/system_release_platform.hpp"

namespace zv::updates {

struct ServiceConfig {
  UpdaterConfig updater;
  // Test builds only: told of each dialog just before it is shown.
  std::function<void(const Message&)> observe_dialog;
};

// The configuration this program was built with.
ServiceConfig builtin_config();

// How long the exit waits for the checks to end after asking them to stop.
inline constexpr std::chrono::seconds stop_deadline{3};

class UpdateService {
 public:
  static std::shared_ptr<UpdateService> create(shell::AppHandle app, ServiceConfig config,
                                               SystemLimits limits = {});
  UpdateService(const UpdateService&) = delete;
  UpdateService& operator=(const UpdateService&) = delete;
  ~UpdateService();

  // One interactive check on a thread of its own; returns at once.
  [[nodiscard]] Status check_interactively();
  // The update-check thread: a check at once, then every six hours. Once
  // per process; later calls do nothing.
  void start_check_thread();
  // At exit: no new check starts, transfers, dialogs and the sleep end, and
  // every check is joined within stop_deadline; one that did not end in
  // time is named on the error output (the destructor joins it later).
  void stop();

 private:
  UpdateService(shell::AppHandle app, ServiceConfig config, SystemLimits limits);

  shell::AppHandle app_;
  ServiceConfig config_;
  SystemReleasePlatform platform_;
  ReleaseUpdater updater_;
  InstallGate installs_;
  std::atomic<bool> thread_started_{false};
  // Last, so that it is destroyed first: its tasks use everything above.
  TaskGroup tasks_;
};

// Adds check_for_updates: no arguments, replies null at once.
Status add_update_commands(commands::CommandTable& table, std::shared_ptr<UpdateService> service);

// Starts the update-check thread of the service registered as shared state.
void start_update_check_thread(const shell::AppHandle& app);

inline constexpr std::chrono::seconds check_period{21600};

}  // namespace zv::updates

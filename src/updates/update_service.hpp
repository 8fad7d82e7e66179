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
#include "platform/shell/application.hpp"
#include "updates/release_updater.hpp"
#include "updates/system_release_platform.hpp"
#include "updates/update_threads.hpp"

namespace zv::updates {

struct ServiceConfig {
  UpdaterConfig updater;
  // Test builds only: told of each dialog just before it is shown.
  std::function<void(const Message&)> observe_dialog;
};

// The configuration this program was built with.
ServiceConfig builtin_config();

class UpdateService : public std::enable_shared_from_this<UpdateService> {
 public:
  static std::shared_ptr<UpdateService> create(shell::AppHandle app, ServiceConfig config,
                                               SystemLimits limits = {});

  // One interactive check on a thread of its own; returns at once.
  void check_interactively();
  // The update-check thread: a check at once, then every six hours. Once
  // per process; later calls do nothing.
  void start_check_thread();
  // At exit: no new check starts, transfers and the sleep end, and running
  // checks are waited for a few seconds.
  void stop();

 private:
  UpdateService(shell::AppHandle app, ServiceConfig config, SystemLimits limits);

  shell::AppHandle app_;
  ServiceConfig config_;
  std::shared_ptr<UpdateThreads> threads_ = std::make_shared<UpdateThreads>();
  SystemReleasePlatform platform_;
  ReleaseUpdater updater_;
  std::atomic<bool> thread_started_{false};
};

// Adds check_for_updates: no arguments, replies null at once.
Status add_update_commands(commands::CommandTable& table, std::shared_ptr<UpdateService> service);

// Starts the update-check thread of the service registered as shared state.
void start_update_check_thread(const shell::AppHandle& app);

inline constexpr std::chrono::seconds check_period{21600};

}  // namespace zv::updates

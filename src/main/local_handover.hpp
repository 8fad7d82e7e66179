#pragma once
// The window's side of local mode: the start sequence handed over to its
// thread by the set-up step, the start page's failure call, and the end of
// local mode at exit or before a restart.

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/access_rules.hpp"
#include "local/runtime_layout.hpp"
#include "platform/shell/application.hpp"

namespace zv::app {

struct LocalStart {
  local::RuntimeLayout layout;
  std::filesystem::path local_data;
  // Added to the engine's environment, in this order: ZENTAVO_CLOUD_URL and
  // ZENTAVO_MODE_FILE.
  std::vector<std::pair<std::string, std::string>> extra_engine_environment;
};

// What the exit steps need of a local start that may still be running: a
// stop request, and a way to wait until the start thread has finished.
// Registered as application state before the thread starts.
class LocalStartControl {
 public:
  std::atomic<bool> stop_requested{false};
  void finished();
  // Waits until the start thread is done (its waits end soon after a stop
  // request, and it stops what it started).
  void wait_until_finished();

 private:
  std::mutex mutex_;  // guards finished_; held only to read or set it
  std::condition_variable changed_;
  bool finished_ = false;
};

// Runs on its own thread and ends by itself: on success it
// registers LocalRuntime and moves the main window to the engine; on failure
// (everything it started already stopped) it shows its message on the start
// page. When the main window is gone by then, nothing is shown or navigated.
void run_local_start(const shell::AppHandle& app, const LocalStart& start);

// Ends local mode: a start still on its way is told to stop and waited for
// (it stops what it started); a registered LocalRuntime is stopped, the
// engine first, then the database server. Any thread but the start thread.
void end_local_mode(const shell::AppHandle& app);

// The script that shows a failure on the start page:
// "window.zvFailed && window.zvFailed({})", {} being the message as a JSON
// string literal. On any other page it does nothing.
std::string start_failure_script(std::string_view message);

// Runs start_failure_script in the main window when it still exists.
void show_start_failure(const shell::AppHandle& app, std::string_view message);

// The start page's address that shows, as plain text, why the books engine
// stopped for good, with a button that starts Zentavo again.
std::string engine_stopped_page(const shell::AppHandle& app, std::string_view message);

}  // namespace zv::app

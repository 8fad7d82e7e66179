#pragma once
// The window's side of local mode: the start sequence handed over to its
// thread by the set-up step, the start page's failure call, and the end of
// local mode at exit or before a restart.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/access_rules.hpp"
#include "common/result.hpp"
#include "local/runtime_layout.hpp"
#include "platform/shell/application.hpp"

namespace zv::app {

struct LocalStart {
  local::RuntimeLayout layout;
  std::filesystem::path local_data;
  // Added to the engine's environment, in this order: ZENTAVO_CLOUD_URL and
  // ZENTAVO_MODE_FILE.
  std::vector<std::pair<std::string, std::string>> extra_engine_environment;
  // The rules in force: told the engine's origin once it answers, and that
  // it is gone when it stays down.
  std::shared_ptr<commands::LiveAccessRules> rules;
};

// Starts local mode: a LocalMode, registered as application state, runs the
// start sequence on a task of its own and returns at once. Any thread, once
// the program knows it is the only instance; the main window need not exist
// yet: what the start reaches before it does is kept and shown when the
// window says it is ready (main_window_ready). On success the start
// registers LocalRuntime and moves the main window to the engine; on failure
// (everything it started already stopped) it shows its message on the start
// page. When the main window is gone by then, nothing is shown or navigated.
[[nodiscard]] Status begin_local_mode(const shell::AppHandle& app, LocalStart start);

// The main window exists and shows the start page: it gets what the start
// has reached so far (a set-up under way, the failure, the engine's address)
// and from now on each step as it comes. Main thread.
void main_window_ready(const shell::AppHandle& app);

// Ends local mode, each part within its bound: a start still on its way is
// told to stop and stops what it started; the watchdog ends; a running
// LocalRuntime is stopped, the engine first, then the database server. The
// failure names work that did not end in time. Any thread but the start's.
[[nodiscard]] Status end_local_mode(const shell::AppHandle& app);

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

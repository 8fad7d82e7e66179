#pragma once
// The local-mode start: from an installed runtime to a running database
// server and engine. It runs once per process on LocalMode's task
// (local_mode.hpp) and blocks freely; every wait takes the task's stop
// token, so a request to stop ends it at once.

#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "common/result.hpp"
#include "local/database_server.hpp"
#include "local/engine_launch.hpp"
#include "local/local_runtime.hpp"
#include "local/runtime_layout.hpp"

namespace zv::local {

struct StartInputs {
  RuntimeLayout layout;
  std::filesystem::path local_data;
  // ZENTAVO_CLOUD_URL and ZENTAVO_MODE_FILE, in this order.
  EnvironmentPairs extra_environment;
  // Major.minor.patch, then "-" pre-release and "+" build parts if any.
  std::string app_version;
  // The engine check; the shipped engine's digest unless a test says otherwise.
  std::function<Status(const std::filesystem::path&)> verify_engine;
  // Stopped when the program is closing: every wait of the start ends at
  // once, the start stops what it started and fails with closing_message
  // instead of handing over a runtime.
  std::stop_token stop;
  // Filled in when given: how long the servers took, for the benchmark.
  StartTimings* timings = nullptr;
  // Called from the start thread when this start builds the database (the
  // first start on this computer), which takes longer than a warm start.
  std::function<void()> on_setting_up;
  // The application-data folder (the backups' default folder and their
  // setting are there); the local-data folder's parent when empty.
  std::filesystem::path app_data;
  // Called from the start thread when the books' database cannot start.
  std::function<void()> on_database_failed;
  // Starts the program again: after a restore made while the books could
  // not start, they start afresh on the restored database.
  std::function<void()> restart_program;
  // Called from the watchdog's thread when the engine stays down for good
  // (not after a stop): why, in a sentence that names engine.log.
  std::function<void(const std::string& why)> on_engine_down;
};

// The sequence up to a running engine: the handle (its watchdog not yet
// started: LocalMode starts and owns it) or the message.
Result<std::shared_ptr<LocalRuntime>> run_local_start(const StartInputs& inputs);

}  // namespace zv::local

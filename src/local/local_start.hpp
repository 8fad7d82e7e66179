#pragma once
// The local-mode start: from an installed runtime to a running database
// server and engine, then the window on the engine's address. It runs once
// per process on a thread of its own and blocks freely.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "common/result.hpp"
#include "local/database_server.hpp"
#include "local/engine_launch.hpp"
#include "local/local_runtime.hpp"
#include "local/runtime_layout.hpp"

namespace zv::local {

// What the window side does with the outcome. Both calls come from the
// start thread; an implementation hands them to the window's own thread and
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

struct StartInputs {
  RuntimeLayout layout;
  std::filesystem::path local_data;
  // ZENTAVO_CLOUD_URL and ZENTAVO_MODE_FILE, in this order.
  EnvironmentPairs extra_environment;
  // Major.minor.patch, then "-" pre-release and "+" build parts if any.
  std::string app_version;
  // The engine check; the shipped engine's digest unless a test says otherwise.
  std::function<Status(const std::filesystem::path&)> verify_engine;
  // Set when the program is closing: the start stops what it started and
  // fails with closing_message instead of handing over a runtime.
  const std::atomic<bool>* stop_requested = nullptr;
  // Filled in when given: how long the servers took, for the benchmark.
  StartTimings* timings = nullptr;
  // Called from the start thread when this start builds the database (the
  // first start on this computer), which takes longer than a warm start.
  std::function<void()> on_setting_up;
  // Called from the watchdog's thread when the engine stays down for good
  // (not after a stop): why, in a sentence that names engine.log.
  std::function<void(const std::string& why)> on_engine_down;
};

inline constexpr const char* closing_message = "Zentavo is closing.";

// The whole sequence; the outcome reaches the observer exactly once.
void start_local_runtime(const StartInputs& inputs, StartObserver& observer);

// The same, returning the handle (the watchdog already running) or the
// message, for callers that want to see the outcome themselves.
Result<std::shared_ptr<LocalRuntime>> run_local_start(const StartInputs& inputs);

}  // namespace zv::local

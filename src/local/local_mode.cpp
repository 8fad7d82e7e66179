#include "local/local_mode.hpp"

#include "local/runtime_stop.hpp"

namespace zv::local {

namespace {
// Joining a watchdog that was told to stop takes a moment: its only long
// wait takes the stop token, and a restart it may be doing is quick.
constexpr std::chrono::seconds watchdog_deadline{2};
}  // namespace

LocalMode::~LocalMode() {
  // The owner normally stopped it with a deadline already; this only covers
  // an owner that ends early (a failed start-up), where nothing may be left.
  (void)stop(std::chrono::hours(1));
}

Status LocalMode::start(StartInputs inputs, std::shared_ptr<StartObserver> observer,
                        WatchdogTiming watchdog_timing) {
  auto locked = state_.lock();
  if (locked->started) return fail("The local runtime was started already.");
  if (locked->stopping) return fail(closing_message);
  auto task = Task::start("the local start", [this, inputs = std::move(inputs),
                                              observer = std::move(observer),
                                              watchdog_timing](std::stop_token stop) mutable {
    inputs.stop = stop;
    auto runtime = run_local_start(inputs);
    if (!runtime) {
      observer->on_failed(runtime.error());
      return;
    }
    auto handed = hand_over(*runtime, inputs, watchdog_timing);
    if (!handed || !*handed) {
      // Closing, or no thread for the watchdog: what was started stops here.
      stop_local_runtime(**runtime);
      observer->on_failed(handed ? std::string(closing_message)
                                 : "Zentavo could not watch its books engine: " + handed.error());
      return;
    }
    observer->on_ready((*runtime)->engine_url, *runtime);
  });
  if (!task) return fail(task.error());
  locked->start = std::move(*task);
  locked->started = true;
  return {};
}

Result<bool> LocalMode::hand_over(const std::shared_ptr<LocalRuntime>& runtime,
                                  const StartInputs& inputs, const WatchdogTiming& timing) {
  auto locked = state_.lock();
  if (locked->stopping) return false;
  // The watchdog holds its own share and ends by itself once the engine
  // slot is empty, or at once when told to stop.
  auto watchdog = Task::start("the engine watchdog", [runtime, timing,
                                                     on_down = inputs.on_engine_down](
                                                        std::stop_token stop) {
    watch_engine(runtime, std::move(stop), timing, on_down);
  });
  if (!watchdog) return fail(watchdog.error());
  locked->watchdog = std::move(*watchdog);
  locked->runtime = runtime;
  return true;
}

std::shared_ptr<LocalRuntime> LocalMode::runtime() { return state_.lock()->runtime; }

Status LocalMode::stop(std::chrono::milliseconds start_deadline) {
  Task start;
  {
    auto locked = state_.lock();
    locked->stopping = true;
    start = std::move(locked->start);
  }
  // Never joined under the lock: the start takes it to hand over.
  if (auto joined = start.stop_and_join(start_deadline); !joined) {
    // Still owned here, so that nothing forgets it.
    state_.lock()->start = std::move(start);
    return joined;
  }
  Task watchdog;
  std::shared_ptr<LocalRuntime> runtime;
  {
    auto locked = state_.lock();
    watchdog = std::move(locked->watchdog);
    runtime = locked->runtime;
  }
  Status result = watchdog.stop_and_join(watchdog_deadline);
  if (!result) state_.lock()->watchdog = std::move(watchdog);
  if (runtime) stop_local_runtime(*runtime);
  return result;
}

}  // namespace zv::local

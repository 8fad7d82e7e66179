#include "local/watchdog.hpp"

#include <cstdio>

#include "local/engine_process.hpp"
#include "platform/fs/file.hpp"
#include "platform/process/stop_wait.hpp"

namespace zv::local {

namespace {
enum class Cycle { GoOn, End };

// Why the engine stays down, where a shop's support looks: the error output
// and the end of engine.log.
void note_engine_down(const EngineLaunch& launch, const std::string& why) {
  const std::string line = why + "\n";
  std::fputs(line.c_str(), stderr);
  if (auto log = platform::open_for_output(launch.log_file, /*append=*/true))
    (void)platform::write_all(*log, line);
}
}  // namespace

void watch_engine(std::shared_ptr<LocalRuntime> runtime, std::stop_token stop,
                  WatchdogTiming timing, std::function<void(const std::string& why)> on_down) {
  RestartPolicy policy;
  std::string down;  // why the engine stays down; empty after a stop
  const platform::StopWake wake(stop);
  for (;;) {
    // The engine's end is waited for outside the slot's lock, so a stop can
    // take the engine meanwhile; the stop's kill then wakes this wait too.
    std::optional<platform::UniqueFd> engine_end =
        runtime->engine_slot.with([](std::optional<platform::ChildProcess>& slot) {
          return slot ? std::optional(slot->end_descriptor()) : std::nullopt;
        });
    if (!engine_end) return;
    const auto limit = engine_end->valid() ? std::chrono::milliseconds(std::chrono::hours(24))
                                           : timing.cycle;
    (void)platform::wait_readable({engine_end->get()}, wake, limit);
    if (wake.stop_requested()) return;
    const Cycle next = runtime->engine_slot.with([&](std::optional<platform::ChildProcess>& slot) {
      if (!slot) return Cycle::End;
      auto ended = slot->try_wait();
      if (!ended || !ended->has_value()) return Cycle::GoOn;
      const auto code = (*ended)->code;
      if (policy.on_engine_ended(code, timing.now()) == RestartDecision::StayDown) {
        // Staying down is the engine's own wish, or it kept failing.
        if (code != engine_exit_stay_down)
          note_engine_down(runtime->launch,
                           "Zentavo stopped restarting the engine: it ended three times within "
                           "300 seconds and then again.");
        down = code == engine_exit_stay_down
                   ? "Zentavo's books engine stopped and asked not to be started again."
                   : "Zentavo's books engine stopped several times in a short while and was not "
                     "started again.";
        slot.reset();
        return Cycle::End;
      }
      // The new run's output follows the old one in engine.log.
      auto restarted = spawn_engine(runtime->launch, /*append_log=*/true);
      if (!restarted) {
        note_engine_down(runtime->launch,
                         "Zentavo could not restart the engine: " + restarted.error());
        down = "Zentavo could not start its books engine again: " + restarted.error() + ".";
        slot.reset();
        return Cycle::End;
      }
      slot = std::move(*restarted);
      return Cycle::GoOn;
    });
    if (next == Cycle::End) {
      if (!down.empty() && on_down)
        on_down(down + " Restart Zentavo to try again; the details are in " +
                runtime->launch.log_file.string() + ".");
      return;
    }
  }
}

}  // namespace zv::local

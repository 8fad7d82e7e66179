#include "local/watchdog.hpp"

#include <thread>

#include "local/engine_process.hpp"

namespace zv::local {

namespace {
enum class Cycle { GoOn, End };
}

void watch_engine(std::shared_ptr<LocalRuntime> runtime, WatchdogTiming timing) {
  RestartPolicy policy;
  for (;;) {
    std::this_thread::sleep_for(timing.cycle);
    const Cycle next = runtime->engine_slot.with([&](std::optional<platform::ChildProcess>& slot) {
      if (!slot) return Cycle::End;
      auto ended = slot->try_wait();
      if (!ended || !ended->has_value()) return Cycle::GoOn;
      if (policy.on_engine_ended((*ended)->code, timing.now()) == RestartDecision::StayDown) {
        slot.reset();
        return Cycle::End;
      }
      // The new run's output follows the old one in engine.log.
      auto restarted = spawn_engine(runtime->launch, /*append_log=*/true);
      if (!restarted) {
        slot.reset();
        return Cycle::End;
      }
      slot = std::move(*restarted);
      return Cycle::GoOn;
    });
    if (next == Cycle::End) return;
  }
}

}  // namespace zv::local

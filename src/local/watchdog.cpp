#include "local/watchdog.hpp"

#include <vector>

#include "local/database_server.hpp"
#include "local/engine_process.hpp"
#include "local/log_line.hpp"
#include "platform/process/stop_wait.hpp"

namespace zv::local {

namespace {
enum class Cycle { GoOn, End };

std::optional<platform::UniqueFd> end_of(ProcessSlot& slot) {
  return slot.with([](std::optional<platform::ChildProcess>& process) {
    return process ? std::optional(process->end_descriptor()) : std::nullopt;
  });
}

// The process in the slot once it has ended (the slot is then empty); nothing
// while it runs or when there is none.
std::optional<platform::ExitStatus> take_if_ended(ProcessSlot& slot) {
  return slot.with([](std::optional<platform::ChildProcess>& process)
                       -> std::optional<platform::ExitStatus> {
    if (!process) return std::nullopt;
    auto ended = process->try_wait();
    if (!ended || !ended->has_value()) return std::nullopt;
    const platform::ExitStatus status = **ended;
    process.reset();
    return status;
  });
}

class Watchdog {
 public:
  Watchdog(std::shared_ptr<LocalRuntime> runtime, std::stop_token stop, WatchdogTiming timing)
      : runtime_(std::move(runtime)), stop_(std::move(stop)), timing_(std::move(timing)) {}

  // Empty after a stop, else why the runtime stays down.
  std::string run() {
    const platform::StopWake wake(stop_);
    for (;;) {
      // The ends are waited for outside the slots' locks, so a stop can take
      // the processes meanwhile; its kill then wakes this wait too.
      std::optional<platform::UniqueFd> engine_end = end_of(runtime_->engine_slot);
      if (!engine_end) return {};
      std::optional<platform::UniqueFd> server_end = end_of(runtime_->database_slot);
      std::vector<int> ends{engine_end->get()};
      bool every_end_wakes = engine_end->valid();
      if (server_end) {
        ends.push_back(server_end->get());
        every_end_wakes = every_end_wakes && server_end->valid();
      }
      const auto limit = every_end_wakes ? std::chrono::milliseconds(std::chrono::hours(24))
                                         : timing_.cycle;
      (void)platform::wait_readable(ends, wake, limit);
      if (wake.stop_requested()) return {};
      // The server first: an engine that ended because its books went
      // starts again on the new server.
      if (server_check() == Cycle::End || wake.stop_requested()) return down_;
      if (engine_check() == Cycle::End) return down_;
    }
  }

 private:
  std::filesystem::path database_log() const { return runtime_->local_data / "database.log"; }

  Cycle server_check() {
    auto ended = take_if_ended(runtime_->database_slot);
    if (!ended) return Cycle::GoOn;
    append_log_line(database_log(), "Zentavo's books database server ended " + how_it_ended(*ended) +
                             " while Zentavo ran; Zentavo starts it again.");
    for (;;) {
      if (server_policy_.on_ordinary_end(timing_.now()) == RestartDecision::StayDown) {
        append_log_line(database_log(),
             "Zentavo stopped restarting the books database server: it ended three times "
             "within 300 seconds and then again.");
        down_ = "Zentavo's books database stopped several times in a short while and was not "
                "started again. Restart Zentavo to try again; the details are in " +
                database_log().string() + ".";
        end_engine();
        return Cycle::End;
      }
      auto server = restart_database_server(runtime_->mariadb_dir, runtime_->local_data,
                                            runtime_->database_port, stop_);
      if (stop_.stop_requested()) return Cycle::End;  // the stop: nothing is left running
      if (server) {
        runtime_->database_slot.with(
            [&](std::optional<platform::ChildProcess>& slot) { slot = std::move(*server); });
        break;
      }
      append_log_line(database_log(), "Zentavo could not start the books database server again: " +
                               server.error());
    }
    // A stop that emptied both slots while the server started (the stop
    // empties the engine's first) found no server to end: it ends here.
    const bool stopped = runtime_->engine_slot.with(
        [](std::optional<platform::ChildProcess>& slot) { return !slot.has_value(); });
    if (stopped) {
      runtime_->database_slot.with([this](std::optional<platform::ChildProcess>& slot) {
        if (!slot) return;
        stop_database_server(runtime_->mariadb_dir, runtime_->database_port,
                             runtime_->root_password, *slot);
        slot.reset();
      });
      return Cycle::End;
    }
    // Every connection the engine held went with the old server.
    return runtime_->engine_slot.with([this](std::optional<platform::ChildProcess>& slot) {
      if (!slot) return Cycle::End;
      stop_engine(*slot);
      return respawn_engine(slot);
    });
  }

  Cycle engine_check() {
    return runtime_->engine_slot.with([this](std::optional<platform::ChildProcess>& slot) {
      if (!slot) return Cycle::End;
      auto ended = slot->try_wait();
      if (!ended || !ended->has_value()) return Cycle::GoOn;
      const auto code = (*ended)->code;
      if (engine_policy_.on_engine_ended(code, timing_.now()) == RestartDecision::StayDown) {
        // Staying down is the engine's own wish, or it kept failing.
        if (code != engine_exit_stay_down)
          append_log_line(runtime_->launch.log_file,
               "Zentavo stopped restarting the engine: it ended three times within 300 seconds "
               "and then again.");
        down_ = code == engine_exit_stay_down
                    ? "Zentavo's books engine stopped and asked not to be started again."
                    : "Zentavo's books engine stopped several times in a short while and was not "
                      "started again.";
        down_ += engine_log_hint();
        slot.reset();
        return Cycle::End;
      }
      return respawn_engine(slot);
    });
  }

  // Under the engine slot's lock: the new run, its output following the old
  // one in engine.log.
  Cycle respawn_engine(std::optional<platform::ChildProcess>& slot) {
    auto restarted = spawn_engine(runtime_->launch, /*append_log=*/true);
    if (!restarted) {
      append_log_line(runtime_->launch.log_file, "Zentavo could not restart the engine: " + restarted.error());
      down_ = "Zentavo could not start its books engine again: " + restarted.error() + "." +
              engine_log_hint();
      slot.reset();
      return Cycle::End;
    }
    slot = std::move(*restarted);
    return Cycle::GoOn;
  }

  std::string engine_log_hint() const {
    return " Restart Zentavo to try again; the details are in " +
           runtime_->launch.log_file.string() + ".";
  }

  // The books stay down: the engine goes too, so that its address answers
  // nothing and the window can say why.
  void end_engine() {
    runtime_->engine_slot.with([](std::optional<platform::ChildProcess>& slot) {
      if (!slot) return;
      stop_engine(*slot);
      slot.reset();
    });
  }

  std::shared_ptr<LocalRuntime> runtime_;
  std::stop_token stop_;
  WatchdogTiming timing_;
  RestartPolicy engine_policy_, server_policy_;
  std::string down_;
};

}  // namespace

void watch_engine(std::shared_ptr<LocalRuntime> runtime, std::stop_token stop,
                  WatchdogTiming timing, std::function<void(const std::string& why)> on_down) {
  const std::string down = Watchdog(std::move(runtime), std::move(stop), std::move(timing)).run();
  if (!down.empty() && on_down) on_down(down);
}

}  // namespace zv::local

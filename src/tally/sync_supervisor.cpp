#include "tally/sync_supervisor.hpp"

#include <functional>

#include "common/task.hpp"
#include "platform/fs/file.hpp"
#include "platform/process/child_process.hpp"
#include "tally/connector_runner.hpp"
#include "tally/sync.hpp"
#include "tally/sync_lines.hpp"

namespace zv::tally {

namespace {

constexpr std::string_view token_variable = "ZENTAVO_SYNC_TOKEN";
// How long a connector whose output has ended gets to exit on its own, and
// how long its error text may still take to arrive.
constexpr auto exit_grace = std::chrono::seconds(10);
constexpr auto errors_grace = std::chrono::seconds(2);

std::string api_address(std::string engine_url) {
  while (!engine_url.empty() && engine_url.back() == '/') engine_url.pop_back();
  return engine_url + "/api";
}

enum class Next { Again, End };

Next again_after(const std::stop_token& generation, std::chrono::milliseconds delay) {
  return wait_for_restart(generation, delay) ? Next::Again : Next::End;
}

// The settings of a generation that is still running.
std::optional<SyncConfig> current_config(Sync& sync, const std::stop_token& generation) {
  return sync.state.with([&](Sync::State& state) -> std::optional<SyncConfig> {
    if (generation.stop_requested()) return std::nullopt;
    return state.config;
  });
}

Next wait_for_engine(Sync& sync, const std::stop_token& generation) {
  record_event(sync, generation,
               Json{{"event", "waiting"},
                    {"reason", "zentavo-starting"},
                    {"message", "Waiting for Zentavo to start on this PC."}});
  return again_after(generation, sync.services.engine_wait);
}

// A connector run: the process is the sync's (its `child`) while it runs.
struct Run {
  platform::UniqueFd output;
  std::shared_ptr<platform::UniqueFd> errors;
};

// Starts the connector and hands it to the sync; nothing when it could not
// be started (the failure is recorded) or the generation ended meanwhile.
std::optional<Run> start_run(Sync& sync, const std::stop_token& generation, const RunConnector& plan,
                             const SyncConfig& config, Next& next) {
  next = Next::End;
  auto started = start_connector(plan.command, sync_arguments(plan.command, plan.server, config.port),
                                 platform::Input::Null, /*pipe_output=*/true,
                                 {{std::string(token_variable), config.token}});
  if (!started) {
    record_event(sync, generation,
                 Json{{"event", "error"},
                      {"reason", "connector-failed"},
                      {"message", "Could not start sending to Tally: " + started.error()}});
    next = again_after(generation, sync.services.restart_delay);
    return std::nullopt;
  }
  Run run{started->take_stdout(), std::make_shared<platform::UniqueFd>(started->take_stderr())};
  auto process = std::make_unique<platform::ChildProcess>(std::move(*started));
  if (!run.output || !*run.errors) {
    (void)process->terminate();
    (void)end_of(*process, std::chrono::milliseconds(0), {});
    return std::nullopt;
  }
  auto late = sync.state.with([&](Sync::State& state) {
    if (generation.stop_requested()) return std::move(process);
    state.child = std::move(process);
    return std::unique_ptr<platform::ChildProcess>();
  });
  if (late) {
    reap_in_background(sync, std::move(late));
    return std::nullopt;
  }
  return run;
}

// Records every line until the output ends, a read fails or the generation ends.
void record_output(Sync& sync, const std::stop_token& generation, platform::UniqueFd& output,
                   std::string_view key) {
  LineReader lines(read_from(output, generation), /*require_utf8=*/true);
  while (auto line = lines.next()) {
    if (auto event = sync_line_event(*line, key)) record_event(sync, generation, std::move(*event));
  }
  output.reset();  // a connector still writing gets an error, not a full pipe
}

// After the output has ended: the exit code, then what follows from it.
Next finish_run(Sync& sync, const std::stop_token& generation, Task* collector,
                const std::shared_ptr<std::string>& error_text, std::string_view key) {
  // Whoever ended the generation has stopped the process already.
  auto process = sync.state.with([&](Sync::State& state) {
    return generation.stop_requested() ? nullptr : std::move(state.child);
  });
  if (!process) return Next::End;
  const auto status = end_of(*process, exit_grace, generation);
  std::string text;
  if (collector && collector->join_for(errors_grace)) text = std::move(*error_text);

  if (status && status->code == 3) {
    std::lock_guard saving(sync.settings_file);
    auto folder = sync.state.with([&](Sync::State& state) -> std::optional<std::filesystem::path> {
      if (generation.stop_requested()) return std::nullopt;
      state.config.reset();
      return std::exchange(state.settings_dir, std::nullopt);
    });
    if (folder) delete_sync_settings(*folder);
    return Next::End;
  }
  record_event(sync, generation,
               Json{{"event", "exit"},
                    {"code", status && status->code ? Json(*status->code) : Json(nullptr)},
                    {"stderr", sync_error_text(text, key)},
                    {"restartInSeconds", restart_in_seconds}});
  return again_after(generation, sync.services.restart_delay);
}

Next run_connector(Sync& sync, const std::stop_token& generation, const RunConnector& plan,
                   const SyncConfig& config) {
  Next next = Next::End;
  auto run = start_run(sync, generation, plan, config, next);
  if (!run) return next;
  // The error collector keeps the last lines; it ends with its stream or
  // with the generation, and this pass owns it.
  auto error_text = std::make_shared<std::string>();
  auto collector = Task::start("Tally sync errors", [errors = run->errors, error_text, generation](std::stop_token own) {
    const EitherStop stop(generation, own);
    *error_text = collect_last_lines(read_from(*errors, stop.token()));
    errors->reset();
  });
  if (!collector) run->errors->reset();
  record_output(sync, generation, run->output, config.token);
  return finish_run(sync, generation, collector ? &*collector : nullptr, error_text, config.token);
}

// One pass: resolve, start, read to the end, and decide what follows.
Next run_once(Sync& sync, const std::stop_token& generation) {
  const auto config = current_config(sync, generation);
  if (!config) return Next::End;
  const SyncPlan plan = resolve_sync_connector(sync, *config);
  if (std::holds_alternative<WaitForEngine>(plan)) return wait_for_engine(sync, generation);
  if (const auto* none = std::get_if<NoConnector>(&plan)) {
    record_event(sync, generation,
                 Json{{"event", "error"}, {"reason", "unavailable"}, {"message", none->message}});
    return Next::End;
  }
  return run_connector(sync, generation, std::get<RunConnector>(plan), *config);
}

}  // namespace

SyncPlan resolve_sync_connector(const Sync& sync, const SyncConfig& config) {
  // The connector gets the address as the rule read it, never the text as typed.
  std::string address = connector_server_address(config.server).value_or(config.server);
  if (is_on_this_computer(config.server)) {
    if (auto engine = sync.services.engine_url ? sync.services.engine_url() : std::nullopt)
      address = api_address(std::move(*engine));
    else if (sync.local_starting)
      return WaitForEngine{};
  }
  auto command = sync.services.locate();
  if (!command) return NoConnector{command.error()};
  return RunConnector{std::move(*command), std::move(address)};
}

void start_supervisor(Sync& sync, std::stop_token generation) {
  // Refused only at the program's exit. The sync outlives its tasks.
  Sync* owner = &sync;
  (void)sync.tasks.start("Tally sync", [owner, generation](std::stop_token stop) {
    // Ends on its generation's end or on the sync's own stop, whichever comes first.
    const EitherStop either(generation, stop);
    while (run_once(*owner, either.token()) == Next::Again) {
    }
  });
}

}  // namespace zv::tally

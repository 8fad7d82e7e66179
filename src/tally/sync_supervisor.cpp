#include "tally/sync_supervisor.hpp"

#include <future>
#include <thread>

#include "common/url/url.hpp"
#include "platform/fs/file.hpp"
#include "platform/process/child_process.hpp"
#include "tally/connector_runner.hpp"
#include "tally/sync.hpp"

namespace zv::tally {

namespace {

constexpr std::string_view token_variable = "ZENTAVO_SYNC_TOKEN";
// How long a connector whose output has ended gets to exit on its own, and
// how long its error text may still take to arrive.
constexpr auto exit_grace = std::chrono::seconds(10);
constexpr auto errors_grace = std::chrono::seconds(2);

bool on_this_computer(std::string_view server) {
  auto parsed = url::parse(server);
  if (!parsed || parsed->scheme() != "http") return false;
  const std::string host = parsed->hostname();
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

std::string api_address(std::string engine_url) {
  while (!engine_url.empty() && engine_url.back() == '/') engine_url.pop_back();
  return engine_url + "/api";
}

// The exit code of a connector whose output has ended; one that does not
// exit within the grace period is terminated.
Json exit_code(platform::ChildProcess& process) {
  const auto deadline = std::chrono::steady_clock::now() + exit_grace;
  std::optional<platform::ExitStatus> status;
  while (!(status = process.try_wait().value_or(std::nullopt)) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (!status) {
    (void)process.terminate();
    if (auto waited = process.wait()) status = *waited;
  }
  if (status && status->code) return *status->code;
  return nullptr;
}

enum class Next { Again, End };

// One pass: resolve, start, read to the end, and decide what follows.
Next run_once(const std::shared_ptr<Sync>& sync, std::uint64_t generation) {
  SyncConfig config;
  {
    std::lock_guard lock(sync->mutex);
    if (sync->generation != generation || !sync->config) return Next::End;
    config = *sync->config;
  }

  const SyncPlan plan = resolve_sync_connector(*sync, config);
  if (std::holds_alternative<WaitForEngine>(plan)) {
    record_event(*sync, generation,
                 Json{{"event", "waiting"},
                      {"reason", "zentavo-starting"},
                      {"message", "Waiting for Zentavo to start on this PC."}});
    return wait_for_restart(*sync, generation, sync->services.engine_wait) ? Next::Again : Next::End;
  }
  if (const auto* none = std::get_if<NoConnector>(&plan)) {
    record_event(*sync, generation,
                 Json{{"event", "error"}, {"reason", "unavailable"}, {"message", none->message}});
    return Next::End;
  }
  const auto& run = std::get<RunConnector>(plan);

  auto started = start_connector(run.command, sync_arguments(run.command, run.server, config.port),
                                 platform::Input::Null, /*pipe_output=*/true,
                                 {{std::string(token_variable), config.token}});
  if (!started) {
    record_event(*sync, generation,
                 Json{{"event", "error"},
                      {"reason", "connector-failed"},
                      {"message", "Could not start sending to Tally: " + started.error()}});
    return wait_for_restart(*sync, generation, sync->services.restart_delay) ? Next::Again
                                                                             : Next::End;
  }
  platform::UniqueFd output = started->take_stdout();
  platform::UniqueFd errors = started->take_stderr();
  auto process = std::make_unique<platform::ChildProcess>(std::move(*started));
  if (!output || !errors) {
    (void)process->terminate();
    (void)process->wait();
    return Next::End;
  }
  {
    std::unique_lock lock(sync->mutex);
    if (sync->generation != generation) {
      lock.unlock();
      reap_in_background(std::move(process));
      return Next::End;
    }
    sync->child = std::move(process);
  }

  // The error collector keeps the last lines; nobody waits for it when the
  // generation ends first.
  std::packaged_task<std::string()> collect([errors = std::move(errors)]() mutable {
    std::string text = collect_last_lines(read_from(errors));
    errors.reset();
    return text;
  });
  std::future<std::string> error_text = collect.get_future();
  std::thread(std::move(collect)).detach();

  {
    LineReader lines(read_from(output), /*require_utf8=*/true);
    while (auto line = lines.next()) {
      if (auto message = line_message(Mode::Sync, *line))
        record_event(*sync, generation, std::move(*message));
    }
  }
  output.reset();

  {
    std::lock_guard lock(sync->mutex);
    // Whoever raised the counter has already stopped the process.
    if (sync->generation != generation) return Next::End;
    process = std::move(sync->child);
  }
  const Json code = process ? exit_code(*process) : Json(nullptr);
  std::string text;
  if (error_text.wait_for(errors_grace) == std::future_status::ready) text = error_text.get();

  if (code == 3) {
    std::lock_guard lock(sync->mutex);
    if (sync->generation == generation) {
      sync->config.reset();
      auto folder = std::exchange(sync->settings_dir, std::nullopt);
      if (folder) delete_sync_settings(*folder);
    }
    return Next::End;
  }
  record_event(*sync, generation,
               Json{{"event", "exit"},
                    {"code", code},
                    {"stderr", tail_text(text)},
                    {"restartInSeconds", restart_in_seconds}});
  return wait_for_restart(*sync, generation, sync->services.restart_delay) ? Next::Again
                                                                           : Next::End;
}

}  // namespace

SyncPlan resolve_sync_connector(const Sync& sync, const SyncConfig& config) {
  std::string address = config.server;
  if (on_this_computer(config.server)) {
    if (auto engine = sync.services.engine_url ? sync.services.engine_url() : std::nullopt)
      address = api_address(std::move(*engine));
    else if (sync.local_starting)
      return WaitForEngine{};
  }
  auto command = sync.services.locate();
  if (!command) return NoConnector{command.error()};
  return RunConnector{std::move(*command), std::move(address)};
}

void start_supervisor(std::shared_ptr<Sync> sync, std::uint64_t generation) {
  std::thread([sync = std::move(sync), generation] {
    while (run_once(sync, generation) == Next::Again) {
    }
  }).detach();
}

}  // namespace zv::tally

#include "local/local_start.hpp"

#include <chrono>
#include <system_error>

#include "common/start_trace.hpp"
#include "local/database_server.hpp"
#include "local/engine_integrity.hpp"
#include "local/engine_process.hpp"
#include "local/left_overs.hpp"
#include "local/secrets.hpp"
#include "local/upgrade_report.hpp"
#include "platform/fs/file.hpp"
#include "platform/fs/file_ops.hpp"
#include "platform/net/loopback.hpp"
#include "platform/process/current_process.hpp"
#include "platform/process/readiness.hpp"

namespace zv::local {

namespace {

// The engine may take minutes on its first start: it builds every table.
constexpr unsigned engine_ready_seconds = 600;

void keep_previous_engine_log(const std::filesystem::path& local_data) {
  // A first start has no log to keep.
  (void)platform::rename_file(local_data / "engine.log", local_data / "engine.previous.log");
}

}  // namespace

Result<std::shared_ptr<LocalRuntime>> run_local_start(const StartInputs& inputs) {
  const auto& layout = inputs.layout;
  const auto& local_data = inputs.local_data;

  auto verified = inputs.verify_engine ? inputs.verify_engine(layout.engine_exe)
                                       : verify_engine_file(layout.engine_exe);
  if (!verified) return fail(verified.error());
  start_mark("engine verified");
  // Everything the local runtime keeps is the user's alone.
  if (auto made = platform::create_private_folder_path(local_data); !made) return fail(made.error());
  // What a run killed in the middle of its work left is cleared first.
  clear_left_overs(local_data);
  auto secrets = load_or_create_secrets(local_data);
  if (!secrets) return fail(secrets.error());
  const std::string root_password = secret_value(*secrets, "DB_ROOT_PASSWORD");

  const auto closing = [&] { return inputs.stop.stop_requested(); };
  if (closing()) return fail(closing_message);
  auto database = start_database(layout, local_data, *secrets, inputs.stop, inputs.timings,
                                 inputs.on_setting_up);
  if (!database) {
    if (closing()) return fail(closing_message);
    if (inputs.on_database_failed) inputs.on_database_failed();
    return fail(database.error());
  }
  // From here on every failure first stops the server.
  auto give_up = [&](std::string message) {
    stop_database_server(layout.mariadb_dir, database->port, root_password, database->server);
    return fail(std::move(message));
  };
  if (closing()) return give_up(closing_message);

  auto engine_port = platform::free_local_port();
  if (!engine_port) return give_up(engine_port.error());
  if (auto made = platform::create_private_folder_path(local_data / "files"); !made)
    return give_up(made.error());
  keep_previous_engine_log(local_data);
  // File times come from the kernel's coarse clock, which runs up to one
  // tick behind the precise one: a report the engine writes at once could
  // otherwise look older than the start. A report from an earlier start is
  // seconds older, so the tick of slack cannot make it fresh.
  const auto start_time =
      std::filesystem::file_time_type::clock::now() - std::chrono::milliseconds(20);

  EngineLaunch launch = make_engine_launch(
      layout, local_data, {.engine = *engine_port, .database = database->port}, *secrets,
      inputs.app_version, platform::current_process_id(), inputs.extra_environment);
  const auto engine_started = std::chrono::steady_clock::now();
  auto engine = spawn_engine(launch, /*append_log=*/false);
  if (!engine) return give_up(engine.error());
  start_mark("engine spawned");

  const auto outcome =
      platform::wait_until_listening(*engine_port, engine_ready_seconds, *engine, inputs.stop);
  if (inputs.timings != nullptr)
    inputs.timings->engine_to_ready = std::chrono::steady_clock::now() - engine_started;
  if (outcome == platform::ReadyWait::Ready) start_mark("engine answered");
  if (outcome != platform::ReadyWait::Ready || closing()) {
    stop_engine(*engine);
    if (closing()) return give_up(closing_message);
    note_failed_engine_start(launch, *engine, outcome, engine_ready_seconds);
    auto report = upgrade_failure_message(outcome, local_data, start_time);
    return give_up(report ? *report
                          : "the engine did not start — see " + launch.log_file.string());
  }

  return std::shared_ptr<LocalRuntime>(new LocalRuntime{
      .launch = std::move(launch),
      .mariadb_dir = layout.mariadb_dir,
      .root_password = root_password,
      .engine_url = engine_address(*engine_port),
      .database_slot = ProcessSlot(std::move(database->server)),
      .engine_slot = ProcessSlot(std::move(*engine)),
      .database_port = database->port,
      .local_data = local_data,
  });
}

}  // namespace zv::local

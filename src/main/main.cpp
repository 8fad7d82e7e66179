// Zentavo's entry point, in start-up order. The program takes no
// command-line arguments but --help and --version, which answer and end
// before anything is set up; any others are ignored.

#include <chrono>
#include <cstdio>
#include <memory>
#include <string_view>
#include <vector>

#include "backup/backup_commands.hpp"
#include "commands/command_table.hpp"
#include "common/build_settings.hpp"
#include "common/start_trace.hpp"
#include "common/worker_pool.hpp"
#include "docrender/printer_commands.hpp"
#include "docrender/document_commands.hpp"
#include "common/build_settings.hpp"
#include "main/command_line.hpp"
#include "main/command_surface.hpp"
#include "main/config.hpp"
#include "main/local_handover.hpp"
#include "main/setup.hpp"
#include "platform/fs/folders.hpp"
#include "platform/shell/application.hpp"
#include "platform/shell/dialogs.hpp"
#include "platform/shell/start_failure.hpp"
#include "platform/spooler/spooler.hpp"
#include "updates/update_service.hpp"
#include "tally/installed_connector.hpp"
#include "tally/tally_commands.hpp"
#include "tally/sync_commands.hpp"
#include "local_mode/local_mode.hpp"
#include "local/local_runtime.hpp"
#include "local/runtime_layout.hpp"

namespace {

int fail_to_start(const std::string& error) {
  const std::string sentence = "Zentavo failed to start: " + error;
  std::fprintf(stderr, "%s\n", sentence.c_str());
  zv::shell::show_start_failure(std::string(zv::build::product_name), sentence);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zv;
  const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (auto answer = app::command_line_answer(arguments, build::product_name, build::version)) {
    std::fputs(answer->c_str(), stdout);
    return 0;
  }
  start_mark("main");

  // Every file and folder the program and its children make is the user's
  // alone: books, secrets, logs, the web view's cookies.
  platform::keep_new_files_private();

  auto config = app::shell_config();
  if (!config) return fail_to_start(config.error());

  // The window shell application with its services, in this order: the
  // single-instance guard, the link opener, the message dialogs.
  shell::Builder builder(std::move(*config));
  builder.single_instance(app::on_second_launch).link_opener().dialogs();
  const shell::AppHandle handle = builder.handle();

  // Each subsystem registers its shared state, its commands and its exit
  // step here; the exit steps run in the order added.
  auto table = std::make_shared<commands::CommandTable>();
  auto import = std::make_shared<tally::Import>();
  builder.manage(import);
  if (auto added = tally::add_tally_commands(*table, {import, tally::installed_connector}); !added)
    return fail_to_start(added.error());
  auto sync = std::make_shared<tally::Sync>(tally::SyncServices{
      .locate = tally::installed_connector,
      .engine_url = [handle]() -> std::optional<std::string> {
        if (auto runtime = handle.state<local::LocalRuntime>()) return runtime->engine_url;
        return std::nullopt;
      },
      .app_data_dir = local::app_data_dir,
  });
  builder.manage(sync);
  if (auto added = tally::add_sync_commands(*table, sync); !added) return fail_to_start(added.error());
  builder.exit_step([import] { return import->stop_and_join(std::chrono::seconds(1)); });
  builder.exit_step([sync] { return sync->stop_and_join(std::chrono::seconds(1)); });
  builder.exit_step([handle] { return app::end_local_mode(handle); });
  if (auto added = docrender::add_printer_commands(*table, spooler::system_spooler()); !added)
    return fail_to_start(added.error());
  if (auto added = docrender::add_document_commands(*table, handle); !added)
    return fail_to_start(added.error());
  if (auto added = backup::add_backup_commands(
          *table, {.backups =
                       [handle] {
                         auto mode = handle.state<local::LocalMode>();
                         return mode ? mode->backups() : nullptr;
                       },
                   .ask_owner =
                       [handle](const std::string& title, const std::string& question) {
                         return shell::ask(handle, {.title = title, .text = question,
                                                    .kind = shell::MessageKind::Warning},
                                           "Restore", "Cancel");
                       }});
      !added)
    return fail_to_start(added.error());
  auto update_service = updates::UpdateService::create(handle, updates::builtin_config());
  builder.manage(update_service).exit_step([update_service] { update_service->stop(); });
  if (auto added = updates::add_update_commands(*table, update_service); !added)
    return fail_to_start(added.error());

  // Background commands still running get a moment to answer; work that
  // never started is dropped (its caller hears that Zentavo stopped).
  builder.exit_step([] { return WorkerPool::shared().stop_and_join(std::chrono::seconds(2)); });

  // The commands pages may call, with the rules in force; then the steps
  // that need no window (the local start among them, as soon as this is the
  // only instance) and the set-up step with the window.
  auto rules = app::attach_commands(builder, table);
  if (!rules) return fail_to_start(rules.error());
  auto launch = std::make_shared<app::Launch>(app::Launch{.rules = *rules, .plan = {}});
  builder.first_step([launch](const shell::AppHandle& app) { return app::first_steps(app, *launch); });
  builder.setup([launch](shell::Application& app) { return app::set_up(app, *launch); });

  // Build, which runs the set-up step; a failure leaves no window.
  auto built = builder.build();
  if (!built) return fail_to_start(built.error());
  if (std::holds_alternative<shell::HandedOver>(*built)) return 0;  // a second launch
  auto& application = std::get<std::unique_ptr<shell::Application>>(*built);

  // The event loop on the main thread until the program exits.
  return application->run({});
}

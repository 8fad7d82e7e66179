/*
 * Carries out the page's start, status and stop requests for the sync and registers them as
 * commands. A start checks its arguments, makes sure a connector and a private folder are there,
 * then saves the settings and starts under one lock. A stop holds that lock too, so the file and
 * the running sync change together.
 */
#include "tally/sync_commands.hpp"

#include <system_error>

#include "platform/fs/folders.hpp"
#include "platform/fs/private_folder.hpp"

namespace zv::tally {

commands::Outcome tally_sync_start(const std::shared_ptr<Sync>& sync,
                                   const commands::Arguments& arguments) {
  auto token = arguments.text("token");
  if (!token) return fail(token.error());
  auto server = arguments.text("server");
  if (!server) return fail(server.error());
  auto port = arguments.optional_port("port");
  if (!port) return fail(port.error());

  if (!is_valid_sync_token(*token)) return fail("That Tally sync key is not valid. Press Start again.");
  if (!is_allowed_server(*server)) return fail("Zentavo's address is not one this app sends to.");
  // A missing port is an empty optional, which does not equal 0: it passes here and becomes
  // default_tally_port below, while an explicit 0 is refused.
  if (*port == 0) return fail("Tally's port is not valid.");
  SyncConfig config{.token = std::move(*token),
                    .server = std::move(*server),
                    .port = port->value_or(default_tally_port)};

  // The command found is not kept; the lookup is made so that a missing connector is reported to
  // the page before anything is saved.
  if (auto command = sync->services.locate(); !command) return fail(command.error());
  auto folder = sync->services.app_data_dir();
  if (!folder) return fail(folder.error());
  if (auto created = platform::claim_private_folder(*folder, platform::OpenFolder::Tighten); !created) return fail(created.error());
  {
    // The sync that runs is the one whose settings are on disk, whatever
    // other start or stop comes at the same time.
    std::lock_guard saving(sync->settings_file);
    // Saving comes first: when it fails, the sync already running is left untouched. The start
    // moves both config and folder, so nothing may use them after it.
    if (auto saved = save_sync_settings(*folder, config); !saved) return fail(saved.error());
    start_sync(*sync, std::move(config), std::move(*folder));
  }
  return sync_status(*sync);
}

commands::Outcome tally_sync_status(Sync& sync) { return sync_status(sync); }

commands::Outcome tally_sync_stop(Sync& sync) {
  std::lock_guard saving(sync.settings_file);
  // Comes before the folder lookup, so the sync is ended even when that lookup fails and the
  // command answers with its error.
  const bool was_running = stop_sync(sync, /*forget=*/true);
  auto folder = sync.services.app_data_dir();
  if (!folder) return fail(folder.error());
  delete_sync_settings(*folder);
  return commands::Json(was_running);
}

// Each handler holds a copy of the shared pointer, which keeps the Sync alive as long as the table
// can call it. The first failed add ends the registration with its error.
Status add_sync_commands(commands::CommandTable& table, std::shared_ptr<Sync> sync) {
  using commands::Runs;
  // The start looks for the connector (which may hash the engine) and writes
  // to the disk; the stop removes files: neither on the main thread.
  if (auto added = table.add({"tally_sync_start", Runs::Background,
                              [sync](const commands::Arguments& a) { return tally_sync_start(sync, a); }});
      !added)
    return added;
  if (auto added = table.add({"tally_sync_status", Runs::MainThread,
                              [sync](const commands::Arguments&) { return tally_sync_status(*sync); }});
      !added)
    return added;
  return table.add({"tally_sync_stop", Runs::Background,
                    [sync](const commands::Arguments&) { return tally_sync_stop(*sync); }});
}

}  // namespace zv::tally

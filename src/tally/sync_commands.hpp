/*
 * Declares the handlers the page's sync requests reach, and the function that registers them in a
 * command table, whose entries then share ownership of the one Sync.
 */
#pragma once
// tally_sync_start, tally_sync_status and tally_sync_stop on the command
// surface.

#include <memory>

#include "commands/command_table.hpp"
#include "common/result.hpp"
#include "tally/sync.hpp"

namespace zv::tally {

commands::Outcome tally_sync_start(const std::shared_ptr<Sync>& sync,
                                   const commands::Arguments& arguments);
commands::Outcome tally_sync_status(Sync& sync);
commands::Outcome tally_sync_stop(Sync& sync);

Status add_sync_commands(commands::CommandTable& table, std::shared_ptr<Sync> sync);

}  // namespace zv::tally

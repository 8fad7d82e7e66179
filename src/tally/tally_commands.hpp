/*
 * Declares the Tally command handlers and the services they work on, which add_tally_commands
 * takes by value and keeps for the handlers it registers.
 */
#pragma once
// tally_detect, tally_import and tally_import_cancel on the command surface.

#include <memory>

#include "commands/command_table.hpp"
#include "common/result.hpp"
#include "tally/detect.hpp"
#include "tally/import.hpp"

namespace zv::tally {

struct TallyServices {
  // Must not be null when a cancel runs, since tally_import_cancel dereferences it unchecked.
  std::shared_ptr<Import> import;
  LocateConnector locate;
};

commands::Outcome tally_detect(const TallyServices& services, const commands::Arguments& arguments);
commands::Outcome tally_import(const TallyServices& services, const commands::Arguments& arguments);
commands::Outcome tally_import_cancel(const TallyServices& services);

Status add_tally_commands(commands::CommandTable& table, TallyServices services);

}  // namespace zv::tally

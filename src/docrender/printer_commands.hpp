#pragma once
// The page's printer commands: list_printers, print_raw and print_pdf.

#include <memory>

#include "common/result.hpp"
#include "commands/command_table.hpp"
#include "platform/spooler/spooler.hpp"

namespace zv::docrender {

commands::Outcome list_printers_command(spooler::Spooler& spooler);
commands::Outcome print_raw_command(spooler::Spooler& spooler,
                                    const commands::Arguments& arguments);
// Checks its arguments like print_raw, then always declines.
commands::Outcome print_pdf_command(const commands::Arguments& arguments);

// list_printers and print_raw talk to the spooler, which may be slow or on
// another machine, so they run in the background; print_pdf answers at once.
Status add_printer_commands(commands::CommandTable& table,
                            std::shared_ptr<spooler::Spooler> spooler);

}  // namespace zv::docrender

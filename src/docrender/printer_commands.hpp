#pragma once
// The page's printer commands: list_printers, print_raw and print_pdf.

#include <chrono>
#include <cstddef>
#include <memory>

#include "common/result.hpp"
#include "commands/command_table.hpp"
#include "docrender/turn_gate.hpp"
#include "platform/spooler/spooler.hpp"

namespace zv::docrender {

// How many spooler calls run at once, and how many more may wait for their
// turn: a print server that stalls holds each call for its whole time limit,
// and a burst of calls must not take every worker thread from the rest of
// the program.
inline constexpr std::size_t spooler_calls_at_once = 4;
inline constexpr std::size_t spooler_calls_waiting = 32;
// How long a call waits for its turn: a receipt followed to its end takes
// up to the spooler's job limit.
inline constexpr std::chrono::seconds spooler_turn_bound{30};

inline constexpr std::string_view spooler_busy =
    "Zentavo is still waiting for the printing service. Try again in a moment.";

commands::Outcome list_printers_command(spooler::Spooler& spooler);
commands::Outcome print_raw_command(spooler::Spooler& spooler,
                                    const commands::Arguments& arguments);
// Checks its arguments like print_raw, then always declines.
commands::Outcome print_pdf_command(const commands::Arguments& arguments);

// The turn of a spooler call, or the message when it cannot have one.
Result<TurnGate::Turn> spooler_turn(TurnGate& gate);

// list_printers and print_raw talk to the spooler, which may be slow or on
// another machine, so they run in the background, a few at a time;
// print_pdf answers at once.
Status add_printer_commands(commands::CommandTable& table,
                            std::shared_ptr<spooler::Spooler> spooler);

}  // namespace zv::docrender

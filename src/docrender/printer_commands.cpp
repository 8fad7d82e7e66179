/*
 * Offers the page its printer commands and limits how many of them occupy the spooler together.
 * Listing and raw printing take turns at one shared gate, and listing also goes through a shared
 * query, so that callers asking together cost one turn. The registered closures own the gate, the
 * query and the spooler. Printing a PDF directly only has its arguments checked and is then
 * declined, without touching the spooler.
 */
#include "docrender/printer_commands.hpp"

#include "docrender/printer_list.hpp"
#include "docrender/raw_print.hpp"
#include "docrender/shared_query.hpp"
#include "platform/spooler/spooler_messages.hpp"

namespace zv::docrender {

using commands::Arguments;
using commands::Json;
using commands::Outcome;

namespace {

// The three arguments of print_raw and print_pdf, decoded in this order.
Result<RawPrintRequest> decode(const Arguments& arguments) {
  auto printer = arguments.optional_text("printer");
  if (!printer) return fail(printer.error());
  auto data = arguments.bytes("data");
  if (!data) return fail(data.error());
  auto job_name = arguments.optional_text("jobName");
  if (!job_name) return fail(job_name.error());
  return RawPrintRequest{std::move(*printer), std::move(*data), std::move(*job_name)};
}

}  // namespace

// Takes no turn at the gate itself; limiting the calls is left to the caller.
Outcome list_printers_command(spooler::Spooler& spooler) {
  auto printers = list_printers(spooler);
  if (!printers) return fail(printers.error());
  return Json(to_json(*printers));
}

Result<TurnGate::Turn> spooler_turn(TurnGate& gate) {
  auto turn = gate.enter(spooler_turn_bound);
  // A full gate gives the busy message, while a turn that does not come gives the one for a
  // printing service that does not answer.
  if (auto* refusal = std::get_if<TurnGate::Refusal>(&turn))
    return fail(std::string(*refusal == TurnGate::Refusal::Full ? spooler_busy
                                                                : spooler::messages::no_answer));
  // The caller must keep the returned turn in a variable for as long as it uses the spooler.
  return std::move(std::get<TurnGate::Turn>(turn));
}

Outcome print_raw_command(spooler::Spooler& spooler, const Arguments& arguments) {
  auto request = decode(arguments);
  if (!request) return fail(request.error());
  if (auto printed = print_raw(spooler, *request); !printed) return fail(printed.error());
  return Json(nullptr);
}

Outcome print_pdf_command(const Arguments& arguments) {
  // Wrong arguments are reported before the refusal, so the caller sees the same argument errors
  // as with print_raw.
  if (auto request = decode(arguments); !request) return fail(request.error());
  return fail(std::string(no_direct_pdf));
}

Status add_printer_commands(commands::CommandTable& table,
                            std::shared_ptr<spooler::Spooler> spooler) {
  using commands::Runs;
  // Both commands draw on this one gate, so a burst of receipts also delays listing. The query
  // below is given 60 seconds, twice the turn bound, since it may spend 30 of them waiting for its
  // turn.
  auto gate = std::make_shared<TurnGate>(spooler_calls_at_once, spooler_calls_waiting);
  // Lists asked for together share one request to the print server.
  auto printers = std::make_shared<SharedQuery<std::vector<PrinterListEntry>>>(
      [spooler, gate]() -> Result<std::vector<PrinterListEntry>> {
        auto turn = spooler_turn(*gate);
        if (!turn) return fail(turn.error());
        return list_printers(*spooler);
      },
      2 * spooler_turn_bound, spooler_calls_waiting, std::string(spooler::messages::no_answer),
      std::string(spooler_busy));
  if (auto added = table.add({"list_printers", Runs::Background,
                              [printers](const Arguments&) -> Outcome {
                                auto listed = printers->get();
                                if (!listed) return fail(listed.error());
                                return Json(to_json(*listed));
                              }});
      !added)
    return added;
  if (auto added = table.add({"print_raw", Runs::Background,
                              [spooler, gate](const Arguments& arguments) -> Outcome {
                                // Held until print_raw_command returns. The arguments are decoded
                                // after this, so an error in them is reported only once the turn
                                // has come.
                                auto turn = spooler_turn(*gate);
                                if (!turn) return fail(turn.error());
                                return print_raw_command(*spooler, arguments);
                              }});
      !added)
    return added;
  // Can run on the main thread because it never waits for the spooler or the gate.
  return table.add({"print_pdf", Runs::MainThread, print_pdf_command});
}

}  // namespace zv::docrender

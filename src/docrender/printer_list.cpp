/*
 * Turns what the spooler reports into the entries and JSON the page gets. list_printers fetches
 * the printers, then the default's name, and fills each entry through printer_label and
 * printer_state; to_json later adds to_string's word for the state. Nothing is kept between calls.
 */
#include "docrender/printer_list.hpp"

#include "common/text.hpp"
#include "platform/spooler/printer_status.hpp"

namespace zv::docrender {

namespace st = spooler::status;

std::string_view to_string(PrinterState state) {
  switch (state) {
    case PrinterState::Ready: return "ready";
    case PrinterState::Offline: return "offline";
    case PrinterState::Paused: return "paused";
    case PrinterState::Printing: return "printing";
    // With no default label, a compiler can warn when a new state lacks its word.
    case PrinterState::Unknown: break;
  }
  return "unknown";
}

PrinterState printer_state(std::uint32_t status) {
  if (status & (st::offline | st::pending_deletion)) return PrinterState::Offline;
  if (status == 0 || (status & (st::io_active | st::processing))) return PrinterState::Ready;
  if (status & st::printing) return PrinterState::Printing;
  // Reached only when no earlier bit matched: printing with paper_jam set has already returned
  // Printing, while paper_jam alone gives Paused.
  if (status & (st::paused | st::error | st::paper_jam | st::paper_out | st::manual_feed))
    return PrinterState::Paused;
  if (status & (st::not_available | st::door_open)) return PrinterState::Offline;
  return PrinterState::Unknown;
}

std::string printer_label(const spooler::PrinterInfo& printer) {
  return trim(printer.comment).empty() ? printer.name : printer.comment;
}

Result<std::vector<PrinterListEntry>> list_printers(spooler::Spooler& spooler) {
  auto printers = spooler.enumerate();
  if (!printers) return fail(printers.error());
  // Having no default printer is not a failure: every entry then gets is_default false.
  const auto default_name = spooler.default_printer();
  std::vector<PrinterListEntry> entries;
  entries.reserve(printers->size());
  for (const auto& printer : *printers)
    entries.push_back({printer.name, printer_label(printer),
                       default_name.has_value() && printer.name == *default_name,
                       printer_state(printer.status)});
  return entries;
}

nlohmann::ordered_json to_json(const std::vector<PrinterListEntry>& entries) {
  // Starting from array() makes an empty list come out as [] rather than null.
  auto out = nlohmann::ordered_json::array();
  for (const auto& entry : entries) {
    nlohmann::ordered_json item = nlohmann::ordered_json::object();
    item["name"] = entry.name;
    item["label"] = entry.label;
    item["is_default"] = entry.is_default;
    item["state"] = std::string(to_string(entry.state));
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace zv::docrender

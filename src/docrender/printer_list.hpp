#pragma once
// The printer list the page shows: each printer's name, label, whether it is
// the default, and one word for its state.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "platform/spooler/spooler.hpp"

namespace zv::docrender {

enum class PrinterState { Ready, Offline, Paused, Printing, Unknown };

// "ready", "offline", "paused", "printing" or "unknown".
std::string_view to_string(PrinterState state);

// The summary of a spooler status word (printer_status.hpp). The first
// matching condition decides, so a printer both paused and processing reads
// "ready", and one offline and printing reads "offline".
PrinterState printer_state(std::uint32_t status);

// The comment when it has anything but white space (unchanged, spaces and
// all); otherwise the name.
std::string printer_label(const spooler::PrinterInfo& printer);

struct PrinterListEntry {
  std::string name;
  std::string label;
  bool is_default = false;
  PrinterState state = PrinterState::Unknown;
};

// One entry per printer, in the spooler's order. Asks the spooler afresh; a
// spooler that did not answer is its message, not an empty list.
Result<std::vector<PrinterListEntry>> list_printers(spooler::Spooler& spooler);

// {"name", "label", "is_default", "state"} in that order, for each entry.
nlohmann::ordered_json to_json(const std::vector<PrinterListEntry>& entries);

}  // namespace zv::docrender

#pragma once
// How a CUPS printer's state reads in the spooler's status bits
// (printer_status.hpp). Pure text in, bits out: no CUPS library needed, so the
// table is tested on its own.

#include <cstdint>
#include <string_view>

namespace zv::spooler {

// The three printer attributes as CUPS reports them in a destination's
// options: "printer-state" ("3" idle, "4" processing, "5" stopped),
// "printer-is-accepting-jobs" ("true"/"false") and "printer-state-reasons"
// (comma-separated keywords, "none" when there are none). A missing
// attribute is an empty text.
std::uint32_t status_from_cups(std::string_view printer_state, std::string_view accepting_jobs,
                               std::string_view state_reasons);

// The bits for one printer-state-reasons keyword; a severity suffix
// ("-error", "-warning", "-report") is ignored.
std::uint32_t status_from_cups_reason(std::string_view reason);

}  // namespace zv::spooler

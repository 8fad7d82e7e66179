#pragma once
// Raw printing: ready-made printer bytes (a receipt in the printer's own
// command language) sent to a printer as one job, unchanged.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "platform/spooler/spooler.hpp"

namespace zv::docrender {

inline constexpr std::string_view default_job_name = "Zentavo receipt";
inline constexpr std::string_view nothing_to_print = "Nothing to print.";
inline constexpr std::string_view no_default_printer = "This computer has no default printer set.";
inline constexpr std::string_view no_direct_pdf =
    "Direct PDF printing is not available on this computer.";

// The message for a printer name that is not installed; give it the name
// with the white space around it removed.
std::string printer_not_found(std::string_view trimmed_name);

struct RawPrintRequest {
  std::optional<std::string> printer;  // absent, empty or blank: the default printer
  std::vector<std::uint8_t> data;
  std::optional<std::string> job_name;  // absent: "Zentavo receipt"; "" stays ""
};

// Checks that there is something to print before looking for any printer,
// chooses the printer, and submits one raw job; success once the spooler
// reports the job finished.
Status print_raw(spooler::Spooler& spooler, const RawPrintRequest& request);

}  // namespace zv::docrender

#include "platform/spooler/cups_status.hpp"

#include <array>

#include "platform/spooler/printer_status.hpp"

namespace zv::spooler {

namespace {

struct ReasonBits {
  std::string_view keyword;  // printer-state-reasons keyword without its severity
  std::uint32_t bits;
};

// What a person at the printer would call each condition, in the spooler's
// status bits. "connecting-to-device" is what CUPS shows, for as long as it
// lasts, while a printer is switched off or cannot be reached; a job to a
// reachable printer passes it in a moment. Keywords not listed add nothing,
// except that one of severity "-error" stops the printer (status::error).
constexpr std::array<ReasonBits, 18> reason_table{{
    {"offline", status::offline},
    {"shutdown", status::offline},
    {"connecting-to-device", status::offline},
    {"timed-out", status::offline},
    {"paused", status::paused},
    {"media-empty", status::paper_out},
    {"media-needed", status::paper_out},
    {"media-jam", status::paper_jam},
    {"input-tray-missing", status::paper_problem},
    {"door-open", status::door_open},
    {"cover-open", status::door_open},
    {"interlock-open", status::door_open},
    {"toner-low", status::toner_low},
    {"marker-supply-low", status::toner_low},
    {"toner-empty", status::no_toner},
    {"marker-supply-empty", status::no_toner},
    {"output-area-full", status::output_bin_full},
    {"spool-area-full", status::out_of_memory},
}};

constexpr std::array<std::string_view, 3> severities{"-error", "-warning", "-report"};

// printer-state values (RFC 8011, 5.4.11).
constexpr std::string_view state_processing = "4";
constexpr std::string_view state_stopped = "5";

}  // namespace

std::uint32_t status_from_cups_reason(std::string_view reason) {
  std::string_view keyword = reason;
  bool is_error = false;
  for (auto severity : severities) {
    if (keyword.size() > severity.size() && keyword.ends_with(severity)) {
      keyword.remove_suffix(severity.size());
      is_error = severity == "-error";
      break;
    }
  }
  for (const auto& row : reason_table)
    if (row.keyword == keyword) return row.bits;
  return is_error ? status::error : 0;
}

std::uint32_t status_from_cups(std::string_view printer_state, std::string_view accepting_jobs,
                               std::string_view state_reasons) {
  std::uint32_t bits = 0;
  if (printer_state == state_processing) bits |= status::printing;
  if (printer_state == state_stopped) bits |= status::paused;
  // A queue that refuses new jobs cannot print a receipt now.
  if (accepting_jobs == "false") bits |= status::not_available;
  while (!state_reasons.empty()) {
    const auto comma = state_reasons.find(',');
    bits |= status_from_cups_reason(state_reasons.substr(0, comma));
    state_reasons = comma == std::string_view::npos ? std::string_view{}
                                                    : state_reasons.substr(comma + 1);
  }
  return bits;
}

}  // namespace zv::spooler

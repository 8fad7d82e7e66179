#pragma once
// The printer spooler as the rest of the program sees it: the printers of the
// current user, the default printer, and raw jobs. Portable; the system's
// spooler client (CUPS on Linux) implements it. Every call asks the spooler
// afresh and may block (it talks to the spooler, perhaps over the network),
// so callers keep it off the main thread. Each call is bounded in time.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace zv::spooler {

struct PrinterInfo {
  std::string name;         // the spooler's name, the one jobs are sent to
  std::string comment;      // free text the spooler keeps for the printer
  std::uint32_t status = 0; // printer_status.hpp bits
};

struct RawJob {
  std::string printer;                 // an exact name from printers()
  std::string document_name;           // the job's name, unchanged (may be empty)
  std::span<const std::uint8_t> data;  // handed over without any conversion
};

class Spooler {
 public:
  virtual ~Spooler() = default;

  // Every printer of the current user, in the spooler's order; empty when
  // there are none or the spooler cannot be asked.
  virtual std::vector<PrinterInfo> printers() = 0;
  // The same, but a spooler that is there and does not answer in time (a
  // stalled print server) is a message rather than a list that looks like
  // "no printers". Where a spooler cannot stall, its printers().
  virtual Result<std::vector<PrinterInfo>> enumerate() { return printers(); }
  // The current user's default printer, as the system's own tools show it;
  // nothing when none is set or the spooler cannot be asked.
  virtual std::optional<std::string> default_printer() = 0;
  // The printer whose name is byte for byte the given one (names that differ
  // only in letter case are different printers here).
  virtual std::optional<PrinterInfo> find(std::string_view name) = 0;
  // One job of one copy in the printer's raw format. Succeeds once the
  // spooler reports the job finished (or still printing at the time limit),
  // or no longer knows a job it took whole (a server that keeps no history
  // forgets a job as soon as it has printed); a job the spooler will not
  // finish is cancelled and reported.
  virtual Status submit_raw(const RawJob& job) = 0;
};

struct SpoolerLimits {
  // The longest any one call may wait for the spooler (connecting, sending,
  // waiting for its answers), however many requests it makes.
  std::chrono::milliseconds request{10'000};
  // How long a submitted job is followed: a receipt is done in a moment. A
  // job still under way then counts as handed over while its printer is
  // working, and is cancelled and reported while the printer cannot print
  // (switched off, unreachable), so the shop owner knows.
  std::chrono::milliseconds job_finish{20'000};
};

// The system's spooler; on Linux the CUPS server the user's configuration
// names (CUPS_SERVER, client.conf) with the user's own default (LPDEST,
// PRINTER, ~/.cups/lpoptions).
std::shared_ptr<Spooler> system_spooler(SpoolerLimits limits = {});

}  // namespace zv::spooler

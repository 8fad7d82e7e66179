/*
 * Tests the two steps that turn a printer's condition into one word. status_from_cups merges the
 * CUPS state, the accepting flag and the reasons into a set of status bits, and printer_state
 * reduces such a set to a single state. Each step has its own table, and the last test runs them
 * together on situations a person would recognise. Several bits can be set at once, so the order
 * in which printer_state looks at them is part of what is tested.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

#include "docrender/printer_list.hpp"
#include "platform/spooler/cups_status.hpp"
#include "platform/spooler/printer_status.hpp"

namespace zv::docrender {
namespace {

namespace st = spooler::status;

// Gives the word for a set of bits, so the tables can hold plain text.
std::string_view word(std::uint32_t status) { return to_string(printer_state(status)); }

// Single bits come first, then combinations that fix the order. Pending deletion wins over
// processing, processing over paused, printing over paper out, and a paper jam over an open door.
// A set with bits but no deciding one, such as toner_low alone, is unknown, whereas no bits at all
// is ready.
TEST(PrinterState, FirstMatchingConditionDecides) {
  struct Case {
    std::uint32_t status;
    std::string_view state;
  };
  const Case cases[] = {
      {0, "ready"},
      {st::offline, "offline"},
      {st::pending_deletion, "offline"},
      {st::io_active, "ready"},
      {st::processing, "ready"},
      {st::printing, "printing"},
      {st::paused, "paused"},
      {st::error, "paused"},
      {st::paper_jam, "paused"},
      {st::paper_out, "paused"},
      {st::manual_feed, "paused"},
      {st::not_available, "offline"},
      {st::door_open, "offline"},
      {st::busy, "unknown"},
      {st::waiting, "unknown"},
      {st::toner_low, "unknown"},
      {st::power_save, "unknown"},
      // The order matters.
      {st::paused | st::processing, "ready"},
      {st::offline | st::printing, "offline"},
      {st::offline | st::io_active, "offline"},
      {st::printing | st::paper_out, "printing"},
      {st::paper_jam | st::door_open, "paused"},
      {st::toner_low | st::door_open, "offline"},
      {st::pending_deletion | st::processing, "offline"},
  };
  for (const auto& c : cases) EXPECT_EQ(word(c.status), c.state) << std::hex << c.status;
}

// The endings -report, -warning and -error give the severity and are left out of the lookup, so
// "media-empty" and "media-empty-error" yield the same bit. The severity matters for a reason that
// is not listed: "cups-missing-filter-error" becomes the general error bit, while the same reason
// as a warning gives nothing. A bare "-error" has no reason in front of it and gives nothing
// either.
TEST(CupsStatus, ReasonTable) {
  struct Case {
    std::string_view reason;
    std::uint32_t bits;
  };
  const Case cases[] = {
      {"none", 0},
      {"offline-report", st::offline},
      {"offline", st::offline},
      {"shutdown", st::offline},
      {"connecting-to-device", st::offline},
      {"paused", st::paused},
      {"media-empty", st::paper_out},
      {"media-empty-error", st::paper_out},
      {"media-needed-warning", st::paper_out},
      {"media-jam-error", st::paper_jam},
      {"door-open-error", st::door_open},
      {"cover-open", st::door_open},
      {"toner-low-warning", st::toner_low},
      {"toner-low-report", st::toner_low},
      {"marker-supply-low-warning", st::toner_low},
      {"toner-empty-error", st::no_toner},
      {"output-area-full-warning", st::output_bin_full},
      // Unlisted: nothing, unless the printer says it is an error.
      {"cups-waiting-for-job-completed", 0},
      {"media-low-report", 0},
      {"cups-missing-filter-warning", 0},
      {"cups-missing-filter-error", st::error},
      {"-error", 0},
      {"", 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(spooler::status_from_cups_reason(c.reason), c.bits) << c.reason;
}

// The three attributes contribute separately and their bits are joined. State 4 adds printing, 5
// adds paused, and 3 adds nothing. Not accepting jobs adds not_available, and the reasons are
// split at commas.
TEST(CupsStatus, StateAcceptingAndReasonsCombine) {
  EXPECT_EQ(spooler::status_from_cups("3", "true", "none"), 0u);
  EXPECT_EQ(spooler::status_from_cups("4", "true", "none"), st::printing);
  EXPECT_EQ(spooler::status_from_cups("5", "true", "paused"), st::paused);
  EXPECT_EQ(spooler::status_from_cups("3", "false", "none"), st::not_available);
  EXPECT_EQ(spooler::status_from_cups("3", "true", "offline-report,media-empty-error"),
            st::offline | st::paper_out);
  EXPECT_EQ(spooler::status_from_cups("4", "true", "connecting-to-device,toner-low-warning"),
            st::printing | st::offline | st::toner_low);
  // Attributes the server left out add nothing.
  EXPECT_EQ(spooler::status_from_cups("", "", ""), 0u);
}

// What a person sees at the printer is what the page reads.
TEST(CupsStatus, PrintersReadOnThePageAsAPersonSeesThem) {
  struct Case {
    // Describes the situation in failure messages and is not passed to the code.
    std::string_view what;
    std::string_view state, accepting, reasons;
    std::string_view word;
  };
  // Two rows show why the order counts. A printer switched off during a job has both printing and
  // offline set, and offline wins. A jam during printing has printing and paper_jam set, and there
  // printing wins.
  const Case cases[] = {
      {"idle", "3", "true", "none", "ready"},
      {"printing a job", "4", "true", "none", "printing"},
      {"stopped by the owner", "5", "true", "paused", "paused"},
      {"stopped after a fault", "5", "true", "none", "paused"},
      {"refusing jobs", "3", "false", "none", "offline"},
      {"reported offline", "3", "true", "offline-report", "offline"},
      {"switched off during a job", "4", "true", "connecting-to-device", "offline"},
      {"out of paper", "3", "true", "media-empty-error", "paused"},
      {"paper jammed while printing", "4", "true", "media-jam-error", "printing"},
      {"door open", "3", "true", "door-open-error", "offline"},
      {"only toner low", "3", "true", "toner-low-warning", "unknown"},
      {"stopped and offline", "5", "true", "paused,offline-report", "offline"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(word(spooler::status_from_cups(c.state, c.accepting, c.reasons)), c.word) << c.what;
}

}  // namespace
}  // namespace zv::docrender

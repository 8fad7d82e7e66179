#pragma once
// The demo's side of the Tally sync: bills recorded here are handed to the
// connector in sync mode, which records them in Tally and reports them sent.
// The connector proves itself with the sync key this engine made.

#include <cstdint>
#include <string>

#include "http_server.hpp"

namespace zv::demo {

// GET /api/tally/sync-key: {"token": key} for the page to start the sync with.
Response sync_key_answer(const Request& request, std::uint16_t port);
// POST /api/bills {"party", "amount"}: records a bill.
Response record_bill(const Request& request, std::uint16_t port);
// GET /api/bills/count: {"bills": how many bills the books hold}.
Response bill_count(const Request& request, std::uint16_t port);
// POST /api/tally/sync/pending {"token"}: {"company", "bills": [...]} not yet sent.
Response sync_pending(const Request& request, std::uint16_t port);
// POST /api/tally/sync/sent {"token", "numbers"}: marks those bills sent.
Response sync_sent(const Request& request, std::uint16_t port);

// The home page's section: the bills, whether Tally has them, and the sync's
// start, stop and status.
std::string tally_sync_section();

}  // namespace zv::demo

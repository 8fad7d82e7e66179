#pragma once
// Books that arrive from the Tally connector at /api/tally/import: stored in
// the books database and shown on the home page.

#include <cstdint>
#include <string>

#include "http_server.hpp"

namespace zv::demo {

// POST /api/tally/import with the connector's JSON: the company, its ledgers
// and (with history) its vouchers. Answers {"ok": true, ...} or an error.
// Only requests addressed to this engine on this computer, sent as
// application/json, are taken: a web page elsewhere can neither post books
// without the browser asking first (which this engine never allows) nor
// reach it through a name that merely points here.
Response store_tally_import(const Request& request, std::uint16_t port);

// The home page's section listing the imported companies and ledgers.
std::string tally_books_section();

}  // namespace zv::demo

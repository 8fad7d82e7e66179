#pragma once
// Books that arrive from the Tally connector at /api/tally/import: stored in
// the books database and shown on the home page.

#include <string>

#include "http_server.hpp"

namespace zv::demo {

// POST /api/tally/import with the connector's JSON: the company, its ledgers
// and (with history) its vouchers. Answers {"ok": true, ...} or an error.
Response store_tally_import(const Request& request);

// The home page's section listing the imported companies and ledgers.
std::string tally_books_section();

}  // namespace zv::demo

/*
 * Serves the HTTP calls that record bills in the books database and hand them to the connector,
 * and builds the home page section that shows them. A bill enters unsent through record_bill,
 * sync_pending offers it to the connector, and sync_sent marks it once the connector reports back.
 * The page fetches the key from sync_key_answer when it starts the sync, and both sync calls must
 * bring it back for check_sync_call to compare. What links the calls is the demo_bills table,
 * opened per call through open_books, and the key file in the data folder.
 */
#include "tally_sync.hpp"

#include <fcntl.h>
#include <mysql.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <nlohmann/json.hpp>

#include "books_database.hpp"
#include "home_page.hpp"

namespace zv::demo {

namespace {

using Json = nlohmann::json;

Response json_answer(int status, const Json& body) { return {status, "application/json", body.dump() + "\n"}; }
Response refuse(int status, const std::string& message) {
  return json_answer(status, {{"ok", false}, {"message", message}});
}

// The match is exact, port included: with port 8080, "localhost:8080" passes, while plain
// "localhost" or another name that resolves to this machine is refused.
bool on_this_computer(const Request& request, std::uint16_t port) {
  const std::string suffix = ":" + std::to_string(port);
  return request.host == "127.0.0.1" + suffix || request.host == "localhost" + suffix;
}

// The engine's sync key: made once (the prefix and 32 random hex digits) and
// kept in the data folder for the user alone.
std::string sync_key() {
  // Held for the whole call, so two threads that both find no key file cannot each make a key and
  // overwrite the other's.
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  const char* dir = std::getenv("ZENTAVO_DATA_DIR");
  const std::filesystem::path file = std::filesystem::path(dir ? dir : ".") / "tally-sync-key";
  std::string key;
  std::ifstream(file) >> key;
  if (key.starts_with(ZV_DEMO_SYNC_TOKEN_PREFIX) && key.size() > 10) return key;
  unsigned char random[16] = {};
  if (std::FILE* source = std::fopen("/dev/urandom", "rb")) {
    if (std::fread(random, 1, sizeof random, source) != sizeof random) random[0] ^= 1;
    std::fclose(source);
  }
  key = ZV_DEMO_SYNC_TOKEN_PREFIX;
  for (unsigned char b : random) {
    char hex[3];
    // Zero-padded so that a byte gives two digits: 10 becomes "0a", and 16 bytes give the 32
    // digits. The third char holds the terminating null.
    std::snprintf(hex, sizeof hex, "%02x", b);
    key += hex;
  }
  std::error_code ignored;
  std::filesystem::create_directories(file.parent_path(), ignored);
  // Readable by the user alone from the moment it exists, and whole or not
  // there at all: a new file of its own, flushed, then renamed into place.
  const std::filesystem::path temporary = file.string() + ".new-" + std::to_string(::getpid());
  // O_EXCL makes the open fail if the name already exists, so the bytes go into a file this call
  // created with mode 0600. O_CLOEXEC keeps the descriptor out of programs the process later
  // starts.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return key;  // used for this run; made again next time
  // A short write counts as failure, and fsync runs only after a full one. Renaming before the
  // flush could leave the final name on an incomplete key after a crash.
  const bool written = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) &&
                       ::fsync(fd) == 0;
  ::close(fd);
  if (!written || std::rename(temporary.c_str(), file.c_str()) != 0) ::unlink(temporary.c_str());
  return key;
}

// IF NOT EXISTS lets open_books run this on each connection. The amount is text, so "420.00" is
// kept as sent, and sent_to_tally starts at 0, the value sync_pending selects on.
Status make_tables(MYSQL* c) {
  return run_sql(c,
                 "CREATE TABLE IF NOT EXISTS demo_bills ("
                 "number INT AUTO_INCREMENT PRIMARY KEY, recorded_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP, "
                 "party VARCHAR(255) NOT NULL, amount VARCHAR(40) NOT NULL, sent_to_tally TINYINT NOT NULL DEFAULT 0) "
                 "CHARACTER SET utf8mb4");
}

// A connection with the tables made, or the answer to give instead.
struct Books {
  // Null whenever failure is set, so callers test failure before calling get().
  Connection connection;
  std::optional<Response> failure;
};
// connect_books has three outcomes here: an error, success with a null connection when no database
// is configured, and a usable connection. The first two answer 503, a failure to make the table
// 500.
Books open_books() {
  auto connected = connect_books(3);
  if (!connected) return {nullptr, refuse(503, connected.error())};
  if (!*connected) return {nullptr, refuse(503, "No books database is configured.")};
  if (auto made = make_tables(connected->get()); !made) return {nullptr, refuse(500, made.error())};
  return {std::move(*connected), std::nullopt};
}

// The checks every sync call shares: this computer, JSON, the right key.
std::optional<Response> check_sync_call(const Request& request, std::uint16_t port, Json& body) {
  if (!on_this_computer(request, port)) return refuse(403, "Sync calls are taken only on this computer.");
  if (!request.content_type.starts_with("application/json")) return refuse(415, "JSON only.");
  // With exceptions off, bad JSON yields a discarded value that is not an object, so it falls into
  // the 401 below. The order of those tests matters: the lookup needs an object, and get needs a
  // string.
  body = Json::parse(request.body, nullptr, false);
  if (!body.is_object() || !body.contains("token") || !body["token"].is_string() ||
      body["token"].get<std::string>() != sync_key())
    return refuse(401, "That sync key is not this engine's.");
  return std::nullopt;
}

// Takes the newest row of tally_imports. A failed query gives an empty name just as an empty table
// does, so sync_pending can still answer.
std::string last_company(MYSQL* c) {
  if (!run_sql(c, "SELECT company FROM tally_imports ORDER BY id DESC LIMIT 1")) return {};
  MYSQL_RES* result = mysql_store_result(c);
  if (result == nullptr) return {};
  std::string company;
  if (MYSQL_ROW row = mysql_fetch_row(result); row && row[0]) company = row[0];
  mysql_free_result(result);
  return company;
}

}  // namespace

Response sync_key_answer(const Request& request, std::uint16_t port) {
  if (!on_this_computer(request, port)) return refuse(403, "The sync key is given only on this computer.");
  return json_answer(200, {{"token", sync_key()}});
}

Response record_bill(const Request& request, std::uint16_t port) {
  if (!on_this_computer(request, port)) return refuse(403, "Bills are taken only on this computer.");
  if (!request.content_type.starts_with("application/json")) return refuse(415, "JSON only.");
  Json bill = Json::parse(request.body, nullptr, false);
  // value() throws on anything but an object, hence is_object first. The null default makes a
  // missing field fail is_string like one of the wrong type, so a numeric amount such as 420 is
  // refused too.
  if (!bill.is_object() || !bill.value("party", Json()).is_string() || !bill.value("amount", Json()).is_string())
    return refuse(400, "A bill needs a party and an amount.");
  auto books = open_books();
  if (books.failure) return *books.failure;
  MYSQL* c = books.connection.get();
  if (auto stored = run_sql(c, "INSERT INTO demo_bills (party, amount) VALUES (" +
                                   quoted(c, bill["party"].get<std::string>()) + "," +
                                   quoted(c, bill["amount"].get<std::string>()) + ")");
      !stored)
    return refuse(500, stored.error());
  // The insert id belongs to this connection, so a bill recorded at the same moment through
  // another one cannot change the number returned.
  return json_answer(200, {{"ok", true}, {"number", mysql_insert_id(c)}});
}

Response bill_count(const Request& request, std::uint16_t port) {
  if (!on_this_computer(request, port)) return refuse(403, "Bills are shown only on this computer.");
  auto books = open_books();
  if (books.failure) return *books.failure;
  MYSQL* c = books.connection.get();
  if (auto asked = run_sql(c, "SELECT COUNT(*) FROM demo_bills"); !asked) return refuse(500, asked.error());
  MYSQL_RES* result = mysql_store_result(c);
  if (result == nullptr) return refuse(500, mysql_error(c));
  MYSQL_ROW row = mysql_fetch_row(result);
  const long count = row != nullptr && row[0] != nullptr ? std::atol(row[0]) : 0;
  mysql_free_result(result);
  return json_answer(200, {{"bills", count}});
}

Response sync_pending(const Request& request, std::uint16_t port) {
  Json body;
  if (auto refused = check_sync_call(request, port, body)) return *refused;
  auto books = open_books();
  if (books.failure) return *books.failure;
  MYSQL* c = books.connection.get();
  // Oldest first, 100 at a time: 250 unsent bills go as 100, 100 and 50, as sync_sent takes each
  // batch out of the selection. The date comes as eight digits, such as 20240401.
  if (auto asked = run_sql(c, "SELECT number, DATE_FORMAT(recorded_at, '%Y%m%d'), party, amount FROM demo_bills "
                              "WHERE sent_to_tally = 0 ORDER BY number LIMIT 100");
      !asked)
    return refuse(500, asked.error());
  // The whole result is brought to the client here, which leaves the connection free for
  // last_company's query below.
  MYSQL_RES* result = mysql_store_result(c);
  if (result == nullptr) return refuse(500, mysql_error(c));
  Json bills = Json::array();
  while (MYSQL_ROW row = mysql_fetch_row(result))
    bills.push_back({{"number", std::atol(row[0])}, {"date", row[1] ? row[1] : ""},
                     {"party", row[2] ? row[2] : ""}, {"amount", row[3] ? row[3] : ""}});
  mysql_free_result(result);
  return json_answer(200, {{"company", last_company(c)}, {"bills", bills}});
}

Response sync_sent(const Request& request, std::uint16_t port) {
  Json body;
  if (auto refused = check_sync_call(request, port, body)) return *refused;
  const Json numbers = body.value("numbers", Json::array());
  if (!numbers.is_array()) return refuse(400, "The numbers are not a list.");
  auto books = open_books();
  if (books.failure) return *books.failure;
  MYSQL* c = books.connection.get();
  for (const auto& number : numbers) {
    // Integers alone reach the SQL, so their digits need no quoting. Marking a number twice, or
    // one that has no bill, does no harm.
    if (!number.is_number_integer()) continue;
    if (auto marked = run_sql(c, "UPDATE demo_bills SET sent_to_tally = 1 WHERE number = " +
                                     std::to_string(number.get<long long>()));
        !marked)
      return refuse(500, marked.error());
  }
  return json_answer(200, {{"ok", true}});
}

std::string tally_sync_section() {
  std::string html =
      "<section id=\"tally-sync\">\n<h2 style=\"font-size:1.2rem\">Bills and the Tally sync</h2>\n"
      "<p>Bills recorded here go to Tally as sales vouchers while the sync runs.</p>\n"
      "<button id=\"bill-record\">Record a bill</button> "
      "<button id=\"sync-start\">Start the sync</button> "
      "<button id=\"sync-stop\">Stop the sync</button> "
      "<button id=\"sync-status\">Sync status</button>\n"
      "<pre id=\"sync-output\" aria-live=\"polite\"></pre>\n";
  auto books = open_books();
  if (books.failure) {
    // The failure body came from refuse(), so it parses to an object with a message, shown in
    // place of the table.
    html += "<p>" + html_escape(Json::parse(books.failure->body, nullptr, false).value("message", "")) + "</p>\n";
  } else {
    MYSQL* c = books.connection.get();
    if (run_sql(c, "SELECT number, party, amount, sent_to_tally FROM demo_bills ORDER BY number")) {
      if (MYSQL_RES* result = mysql_store_result(c)) {
        std::string rows;
        while (MYSQL_ROW row = mysql_fetch_row(result)) {
          rows += "<tr><td>" + html_escape(row[0] ? row[0] : "") + "</td><td>" + html_escape(row[1] ? row[1] : "") +
                  "</td><td>" + html_escape(row[2] ? row[2] : "") + "</td><td class=\"sent\">" +
                  (row[3] && std::string(row[3]) == "1" ? "sent to Tally" : "not yet") + "</td></tr>\n";
        }
        mysql_free_result(result);
        html += rows.empty() ? "<p id=\"bills-none\">No bills have been recorded yet.</p>\n"
                             : "<table id=\"bills\"><thead><tr><th>Bill</th><th>Party</th><th>Amount</th>"
                               "<th>Tally</th></tr></thead>\n<tbody>\n" + rows + "</tbody></table>\n";
      }
    }
  }
  // The server passed to the sync ends in /api because the connector appends /tally/sync/pending
  // and /tally/sync/sent to it. Recording a bill updates just the output box; the table is
  // rendered on the server and shows the bill at the next page load.
  html += R"html(<script>
"use strict";
(() => {
  const out = document.getElementById("sync-output");
  const show = (value) => { out.textContent = typeof value === "string" ? value : JSON.stringify(value, null, 2); };
  const call = async (name, args) => {
    try { show(await window.zentavo.invoke(name, args)); } catch (message) { show(String(message)); }
  };
  document.getElementById("sync-start").addEventListener("click", async () => {
    const key = await (await fetch("/api/tally/sync-key")).json();
    await call("tally_sync_start", {token: key.token, server: location.origin + "/api", port: 9000});
  });
  document.getElementById("sync-stop").addEventListener("click", () => call("tally_sync_stop", {}));
  document.getElementById("sync-status").addEventListener("click", () => call("tally_sync_status", {}));
  document.getElementById("bill-record").addEventListener("click", async () => {
    const answer = await fetch("/api/bills", {method: "POST", headers: {"Content-Type": "application/json"},
                                              body: JSON.stringify({party: "Mehta & Sons", amount: "420.00"})});
    show(await answer.json());
  });
})();
</script>
</section>
)html";
  return html;
}

}  // namespace zv::demo

/*
 * Stores posted books in MySQL and renders the stored ledgers as a section of the home page. An
 * import is checked for host, content type and shape before a connection is opened; then the
 * tables are made and the rows written in one transaction. The section reads the ledger table back
 * on its own connection. The two share no memory, only the tables, so requests on different
 * threads do not use the same connection.
 */
#include "tally_books.hpp"

#include <mysql.h>

#include <nlohmann/json.hpp>

#include "books_database.hpp"
#include "home_page.hpp"

namespace zv::demo {

namespace {

using Json = nlohmann::json;

// Can run before each use, since existing tables are left alone. The primary keys decide what a
// repeated import replaces: a ledger by company and name, a voucher by company, type and number.
// Stops at the first statement that fails.
Status make_tables(MYSQL* c) {
  const char* statements[] = {
      "CREATE TABLE IF NOT EXISTS tally_imports ("
      "id INT AUTO_INCREMENT PRIMARY KEY, imported_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP, "
      "company VARCHAR(255) NOT NULL, ledgers INT NOT NULL, vouchers INT NOT NULL) CHARACTER SET utf8mb4",
      "CREATE TABLE IF NOT EXISTS tally_ledgers ("
      "company VARCHAR(255) NOT NULL, name VARCHAR(255) NOT NULL, ledger_group VARCHAR(255) NOT NULL, "
      "opening_balance VARCHAR(40) NOT NULL, PRIMARY KEY (company, name)) CHARACTER SET utf8mb4",
      "CREATE TABLE IF NOT EXISTS tally_vouchers ("
      "company VARCHAR(255) NOT NULL, voucher_type VARCHAR(64) NOT NULL, number VARCHAR(64) NOT NULL, "
      "voucher_date VARCHAR(8) NOT NULL, party VARCHAR(255) NOT NULL, amount VARCHAR(40) NOT NULL, "
      "PRIMARY KEY (company, voucher_type, number)) CHARACTER SET utf8mb4",
  };
  for (const char* sql : statements)
    if (auto made = run_sql(c, sql); !made) return made;
  return {};
}

// A missing key and a value that is not a string both give an empty string, so an opening balance
// sent as the number 1500 is stored empty while "1500" is kept.
std::string text(const Json& object, const char* key) {
  auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

Response json_answer(int status, const Json& body) {
  return {status, "application/json", body.dump() + "\n"};
}

Response refuse(int status, const std::string& message) {
  return json_answer(status, {{"ok", false}, {"message", message}});
}

}  // namespace

// Answers with ok true and the counts, or with ok false and a message. The checks run from cheap
// to costly, and nothing is written until all of them have passed.
Response store_tally_import(const Request& request, std::uint16_t port) {
  const std::string suffix = ":" + std::to_string(port);
  if (request.host != "127.0.0.1" + suffix && request.host != "localhost" + suffix)
    return refuse(403, "Books are taken only on this computer's own address.");
  // A plain HTML form cannot send this type. Testing only the start lets "application/json;
  // charset=utf-8" through.
  if (!request.content_type.starts_with("application/json"))
    return refuse(415, "Books are taken only as application/json.");
  // With exceptions turned off, broken JSON gives a discarded value, which is not an object and so
  // meets the same refusal as a wrong shape.
  Json books = Json::parse(request.body, nullptr, false);
  if (!books.is_object() || !books.contains("ledgers") || !books["ledgers"].is_array())
    return refuse(400, "The books are not in the connector's form.");
  const std::string company = text(books, "company");
  if (company.empty()) return refuse(400, "The books name no company.");
  // Vouchers may be left out, which counts as an empty list; a null or any other type is refused.
  // Ledgers must be present, though the list may be empty.
  const Json vouchers = books.value("vouchers", Json::array());
  if (!vouchers.is_array()) return refuse(400, "The vouchers are not a list.");

  auto connected = connect_books(3);
  if (!connected) return refuse(503, connected.error());
  // Success with an empty connection means that nothing is configured, so both the result and the
  // pointer are tested.
  if (!*connected) return refuse(503, "No books database is configured.");
  MYSQL* c = connected->get();
  // Must come before the transaction: in MySQL, CREATE TABLE commits whatever transaction is open.
  if (auto made = make_tables(c); !made) return refuse(500, made.error());

  // All of one import or nothing of it.
  if (auto began = run_sql(c, "START TRANSACTION"); !began) return refuse(500, began.error());
  // The function is called on the spot, so that each failure inside it returns to the one place
  // that rolls back.
  auto stored = [&]() -> Status {
    for (const auto& ledger : books["ledgers"]) {
      if (!ledger.is_object()) return fail("A ledger is not an object.");
      // Every text from the request goes through quoted(), which keeps a name with an apostrophe
      // from ending the SQL literal. REPLACE makes importing the same books again overwrite rows
      // instead of failing on the key.
      const std::string sql =
          "REPLACE INTO tally_ledgers (company, name, ledger_group, opening_balance) VALUES (" +
          quoted(c, company) + "," + quoted(c, text(ledger, "name")) + "," +
          quoted(c, text(ledger, "group")) + "," + quoted(c, text(ledger, "openingBalance")) + ")";
      if (auto done = run_sql(c, sql); !done) return done;
    }
    for (const auto& voucher : vouchers) {
      if (!voucher.is_object()) return fail("A voucher is not an object.");
      const std::string sql =
          "REPLACE INTO tally_vouchers (company, voucher_type, number, voucher_date, party, amount) "
          "VALUES (" + quoted(c, company) + "," + quoted(c, text(voucher, "type")) + "," +
          quoted(c, text(voucher, "number")) + "," + quoted(c, text(voucher, "date")) + "," +
          quoted(c, text(voucher, "party")) + "," + quoted(c, text(voucher, "amount")) + ")";
      if (auto done = run_sql(c, sql); !done) return done;
    }
    // Logged inside the same transaction, so a row here exists only for an import that was stored.
    // The counts are the lengths of the lists sent.
    return run_sql(c, "INSERT INTO tally_imports (company, ledgers, vouchers) VALUES (" +
                          quoted(c, company) + "," + std::to_string(books["ledgers"].size()) + "," +
                          std::to_string(vouchers.size()) + ")");
  }();
  if (!stored) {
    (void)run_sql(c, "ROLLBACK");
    return refuse(400, stored.error());
  }
  if (auto committed = run_sql(c, "COMMIT"); !committed) return refuse(500, committed.error());
  return json_answer(200, {{"ok", true}, {"company", company},
                           {"ledgers", books["ledgers"].size()}, {"vouchers", vouchers.size()}});
}

// Problems are shown as a paragraph inside the section, so the rest of the page still appears when
// the database is down.
std::string tally_books_section() {
  std::string html =
      "<section id=\"tally-books\">\n<style>#tally-ledgers{border-collapse:collapse}"
      "#tally-ledgers th,#tally-ledgers td{text-align:left;padding:.2rem .8rem;"
      "border-bottom:1px solid #8884}</style>\n"
      "<h2 style=\"font-size:1.2rem\">Books imported from Tally</h2>\n";
  auto connected = connect_books(1);
  if (!connected || !*connected) {
    return html + "<p>" + html_escape(connected ? "No books database is configured." : connected.error()) +
           "</p>\n</section>\n";
  }
  MYSQL* c = connected->get();
  // Lets the query work on a new database, before any import has made the tables.
  if (auto made = make_tables(c); !made) return html + "<p>" + html_escape(made.error()) + "</p>\n</section>\n";
  if (auto asked = run_sql(c, "SELECT company, name, ledger_group, opening_balance FROM tally_ledgers "
                              "ORDER BY company, name");
      !asked)
    return html + "<p>" + html_escape(asked.error()) + "</p>\n</section>\n";
  MYSQL_RES* result = mysql_store_result(c);
  // A SELECT gives a result set even with no rows, so null here is a failure to fetch it.
  if (result == nullptr) return html + "<p>" + html_escape(mysql_error(c)) + "</p>\n</section>\n";
  std::string rows;
  std::size_t count = 0;
  while (MYSQL_ROW row = mysql_fetch_row(result)) {
    ++count;
    rows += "<tr>";
    // The bound matches the four columns selected above. Each cell is copied into rows, because
    // the row's memory goes when the result is freed.
    for (int i = 0; i < 4; ++i) rows += "<td>" + html_escape(row[i] ? row[i] : "") + "</td>";
    rows += "</tr>\n";
  }
  mysql_free_result(result);
  if (count == 0) return html + "<p id=\"tally-count\">No ledgers have been imported yet.</p>\n</section>\n";
  html += "<p id=\"tally-count\">" + std::to_string(count) + " ledgers in the books database.</p>\n";
  html += "<table id=\"tally-ledgers\"><thead><tr><th>Company</th><th>Ledger</th><th>Group</th>"
          "<th>Opening balance</th></tr></thead>\n<tbody>\n" + rows + "</tbody></table>\n</section>\n";
  return html;
}

}  // namespace zv::demo

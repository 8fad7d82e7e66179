/*
 * Reads companies, ledgers and vouchers from Tally over its local HTTP port and carries them to
 * the Zentavo server, or carries bills the other way. run_connector parses the arguments into
 * Options and runs one of three modes: list and import finish after one round, while sync loops
 * until the server refuses its key. The modes report through emit as JSON lines on standard
 * output, with plain error text on standard error. The sync keeps no record of its own and relies
 * on the server to remember which bills were sent.
 */
#include "connector.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "http_post.hpp"
#include "tally_requests.hpp"

namespace zv::demo::tally {

namespace {

using Json = nlohmann::ordered_json;

struct Options {
  enum class Mode { None, List, Import, Sync } mode = Mode::None;
  bool json = false;
  bool history = false;
  std::string code, map, server;
  long port = 9000;
  std::string error;
};

Options parse(int count, char** arguments) {
  Options o;
  // Moves the caller's index onto the value so the loop does not read it as an option. With
  // nothing left it returns nullopt, and the option lacking its value ends up reported as an
  // unknown argument.
  auto value = [&](int& i) -> std::optional<std::string> {
    if (i + 1 >= count) return std::nullopt;
    return std::string(arguments[++i]);
  };
  for (int i = 0; i < count && o.error.empty(); ++i) {
    const std::string a = arguments[i];
    std::optional<std::string> v;
    // --list and --sync set the mode outright, while --code picks Import only if no mode is set
    // yet, so "--code X --sync" and "--sync --code X" both mean Sync.
    if (a == "--list") o.mode = Options::Mode::List;
    else if (a == "--sync") o.mode = Options::Mode::Sync;
    else if (a == "--json") o.json = true;
    else if (a == "--history") o.history = true;
    else if (a == "--code" && (v = value(i))) o.code = *v, o.mode = o.mode == Options::Mode::None ? Options::Mode::Import : o.mode;
    else if (a == "--map" && (v = value(i))) o.map = *v;
    else if (a == "--server" && (v = value(i))) o.server = *v;
    else if (a == "--port" && (v = value(i))) {
      char* end = nullptr;
      o.port = std::strtol(v->c_str(), &end, 10);
      // end must reach the terminator, so "90x" is refused. An empty value would pass that test as
      // 0 and is caught on its own.
      if (v->empty() || *end != '\0' || o.port < 0 || o.port > 65535) o.error = "--port needs a TCP port";
    } else o.error = "unknown argument " + a;
  }
  if (o.error.empty() && o.mode == Options::Mode::None) o.error = "no mode: --list, --code or --sync";
  return o;
}

// One event per line, flushed so that a reader on a pipe gets it at once. Invalid UTF-8, for
// example in a name from Tally, is replaced, where the default handler would throw.
void emit(const Json& event) {
  std::fputs((event.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// One export request to Tally on this computer.
struct Exported {
  std::string error;
  std::string xml;
};
Exported ask_tally(long port, const std::string& collection, const std::string& company) {
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
  auto answer = http_post(url, "text/xml; charset=utf-8", export_request(collection, company), 60);
  if (!answer.error.empty()) return {"Tally did not answer on port " + std::to_string(port) + ": " + answer.error, {}};
  if (answer.status != 200)
    return {"Tally answered with HTTP status " + std::to_string(answer.status) + ".", {}};
  return {{}, std::move(answer.body)};
}

int list(const Options& o) {
  auto exported = ask_tally(o.port, "List of Companies", "");
  Parsed parsed;
  if (exported.error.empty()) parsed = parse_companies(exported.xml);
  // parsed stays empty when the request failed, so the request's own error is the one to report.
  const std::string error = exported.error.empty() ? parsed.error : exported.error;
  if (!error.empty()) {
    std::fprintf(stderr, "%s\n", error.c_str());
    emit({{"ok", false}, {"reason", "tally-unreadable"}, {"port", o.port}, {"message", error}});
    return 1;
  }
  Json companies = Json::array();
  for (const auto& name : parsed.companies) companies.push_back({{"name", name}});
  emit({{"ok", true}, {"port", o.port}, {"companies", companies}});
  return 0;
}

Json ledger_json(const Ledger& l) {
  return {{"name", l.name}, {"group", l.group}, {"openingBalance", l.opening_balance}};
}
Json voucher_json(const Voucher& v) {
  return {{"date", v.date}, {"type", v.type}, {"number", v.number}, {"party", v.party}, {"amount", v.amount}};
}

// The text is for a person, the event for the calling program. Returns 1 so that import can end
// with it directly.
int fail_import(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  emit({{"event", "error"}, {"message", message}});
  return 1;
}

int import(const Options& o) {
  // The map comes on standard input: {"company": "<name in Tally>"}; without
  // a company, Tally's first company is read.
  std::string map_text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  Json map = Json::parse(map_text, nullptr, false);
  if (!map.is_object()) return fail_import("The map on standard input is not a JSON object.");
  std::string company = map.value("company", "");

  emit({{"event", "started"}, {"port", o.port}, {"history", o.history}});
  auto exported = ask_tally(o.port, "List of Companies", "");
  if (!exported.error.empty()) return fail_import(exported.error);
  auto companies = parse_companies(exported.xml);
  if (!companies.error.empty()) return fail_import(companies.error);
  if (company.empty() && !companies.companies.empty()) company = companies.companies.front();
  // Also covers a Tally without companies: when none was named, company is still empty here and is
  // not found.
  if (std::find(companies.companies.begin(), companies.companies.end(), company) == companies.companies.end())
    return fail_import("Tally has no company named \"" + company + "\".");
  emit({{"event", "company"}, {"name", company}});

  exported = ask_tally(o.port, "List of Ledgers", company);
  if (!exported.error.empty()) return fail_import(exported.error);
  auto ledgers = parse_ledgers(exported.xml);
  if (!ledgers.error.empty()) return fail_import(ledgers.error);
  Json books = {{"code", o.code}, {"company", company}, {"ledgers", Json::array()}, {"vouchers", Json::array()}};
  const auto total = ledgers.ledgers.size();
  // done counts from 1, so three ledgers report 1, 2 and 3 of 3.
  for (std::size_t i = 0; i < total; ++i) {
    books["ledgers"].push_back(ledger_json(ledgers.ledgers[i]));
    emit({{"event", "progress"}, {"stage", "ledgers"}, {"done", i + 1}, {"total", total},
          {"name", ledgers.ledgers[i].name}});
  }

  if (o.history) {
    exported = ask_tally(o.port, "List of Vouchers", company);
    if (!exported.error.empty()) return fail_import(exported.error);
    auto vouchers = parse_vouchers(exported.xml);
    if (!vouchers.error.empty()) return fail_import(vouchers.error);
    const auto count = vouchers.vouchers.size();
    for (std::size_t i = 0; i < count; ++i) {
      books["vouchers"].push_back(voucher_json(vouchers.vouchers[i]));
      emit({{"event", "progress"}, {"stage", "vouchers"}, {"done", i + 1}, {"total", count}});
    }
  }

  emit({{"event", "sending"}, {"ledgers", books["ledgers"].size()}, {"vouchers", books["vouchers"].size()}});
  // A server ending in "/api/" is cut to "/api", so that appending the path gives no double slash.
  std::string target = o.server;
  while (!target.empty() && target.back() == '/') target.pop_back();
  // The books go in one request after the reads from Tally have succeeded, so a failure there
  // sends nothing. The done event waits for a 2xx status.
  auto sent = http_post(target + "/tally/import", "application/json", books.dump(), 120);
  if (!sent.error.empty()) return fail_import("Zentavo did not take the books: " + sent.error);
  if (sent.status < 200 || sent.status > 299)
    return fail_import("Zentavo refused the books with HTTP status " + std::to_string(sent.status) + ".");
  emit({{"event", "done"}, {"company", company}, {"ledgers", books["ledgers"].size()},
        {"vouchers", books["vouchers"].size()}});
  return 0;
}

// The sync keeps Tally in step with Zentavo: every pass asks the server for
// the bills Tally has not seen yet, records them in Tally as sales vouchers
// and tells the server which were sent. The key goes in the request's body,
// never on a command line.
constexpr auto sync_pause = std::chrono::seconds(2);

// One of three outcomes: a nonzero refused, a filled error, or an answer that is a JSON object.
// error is empty on a refusal, so refused has to be tested by itself.
struct Pending {
  int refused = 0;  // the server's HTTP status when it refused the key
  std::string error;
  Json answer;
};

Pending ask_server(const std::string& server, const std::string& path, const Json& body) {
  std::string target = server;
  while (!target.empty() && target.back() == '/') target.pop_back();
  auto sent = http_post(target + path, "application/json", body.dump(), 30);
  if (!sent.error.empty()) return {0, "Zentavo did not answer: " + sent.error, {}};
  // Kept apart from other failures because sync gives up on a refused key. Another status, such as
  // 503 when no database is configured, becomes an error, and the pending call is tried again.
  if (sent.status == 401 || sent.status == 403) return {static_cast<int>(sent.status), {}, {}};
  if (sent.status != 200) return {0, "Zentavo answered with HTTP status " + std::to_string(sent.status) + ".", {}};
  Json answer = Json::parse(sent.body, nullptr, false);
  if (!answer.is_object()) return {0, "Zentavo's answer is not JSON.", {}};
  return {0, {}, std::move(answer)};
}

// The server sends number as an integer while Voucher takes text: 7 becomes "7" through dump, and
// a string is taken as it is, without the quotes dump would add. A missing key gives an empty
// text.
std::string text_of(const Json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end()) return {};
  return found->is_string() ? found->get<std::string>() : found->dump();
}

int sync(const Options& o) {
  const char* key = std::getenv("ZENTAVO_SYNC_TOKEN");
  if (key == nullptr || *key == '\0') {
    std::fprintf(stderr, "no sync key was given\n");
    return 3;  // these settings can no longer be used
  }
  const std::string token = key;
  // The pause sits in the loop's step, so a continue waits too, while the first pass starts at
  // once.
  for (;; std::this_thread::sleep_for(sync_pause)) {
    auto pending = ask_server(o.server, "/tally/sync/pending", {{"token", token}});
    if (pending.refused) {
      std::fprintf(stderr, "Zentavo refused the sync key (HTTP status %d).\n", pending.refused);
      return 3;
    }
    if (!pending.error.empty()) {
      emit({{"event", "waiting"}, {"reason", "zentavo-unreachable"}, {"message", pending.error}});
      continue;
    }
    const Json bills = pending.answer.value("bills", Json::array());
    const std::string company = pending.answer.value("company", "");
    if (!bills.is_array() || bills.empty()) {
      emit({{"event", "idle"}, {"reason", "up-to-date"}});
      continue;
    }
    std::vector<Voucher> vouchers;
    Json numbers = Json::array();
    for (const auto& bill : bills) {
      if (!bill.is_object()) continue;
      vouchers.push_back({text_of(bill, "date"), "Sales", text_of(bill, "number"),
                          text_of(bill, "party"), text_of(bill, "amount")});
      // Kept as the server sent it, not as text, because sync_sent marks integers and skips the
      // rest.
      numbers.push_back(bill.value("number", Json(nullptr)));
    }
    const std::string url = "http://127.0.0.1:" + std::to_string(o.port) + "/";
    auto recorded = http_post(url, "text/xml; charset=utf-8", voucher_import_request(company, vouchers), 60);
    // Status 200 alone is not enough, so the body must also mention CREATED. On failure nothing is
    // marked, and the server offers the same bills again on the next pass.
    if (!recorded.error.empty() || recorded.status != 200 ||
        recorded.body.find("<CREATED>") == std::string::npos) {
      const std::string why = !recorded.error.empty() ? recorded.error
                              : recorded.status != 200 ? "HTTP status " + std::to_string(recorded.status)
                                                       : "it created no voucher";
      emit({{"event", "waiting"}, {"reason", "tally-not-running"},
            {"message", "Tally did not take the bills on port " + std::to_string(o.port) + ": " + why}});
      continue;
    }
    // Comes after Tally has answered: marked earlier, the bills would drop out of the pending list
    // even if Tally had failed to take them.
    auto marked = ask_server(o.server, "/tally/sync/sent", {{"token", token}, {"numbers", numbers}});
    if (marked.refused) {
      std::fprintf(stderr, "Zentavo refused the sync key (HTTP status %d).\n", marked.refused);
      return 3;
    }
    emit({{"event", "sent"}, {"company", company}, {"bills", numbers}});
  }
}

}  // namespace

// arguments must start after the program name, since parse reads from index 0 and would report the
// name as unknown. Returns 2 for unusable arguments, 1 for a failed list or import, and 3 for a
// missing or refused sync key.
int run_connector(int count, char** arguments) {
  const Options o = parse(count, arguments);
  if (!o.error.empty()) {
    std::fprintf(stderr, "Zentavo Tally connector: %s\n", o.error.c_str());
    return 2;
  }
  switch (o.mode) {
    case Options::Mode::List: return list(o);
    case Options::Mode::Import: return import(o);
    case Options::Mode::Sync: return sync(o);
    case Options::Mode::None: break;
  }
  return 2;
}

}  // namespace zv::demo::tally

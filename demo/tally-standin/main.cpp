// A stand-in for Tally, for tests and for trying the demo: it answers Tally's
// XML export requests on a loopback port with a small shop's companies,
// ledgers and vouchers, and records the vouchers of import requests (they are
// listed with the others until it ends). It ships beside the demo, not in the product.
//
//   tally-standin [--port P] [--delay-ms D]
// P defaults to 9000; 0 picks a free port. D delays every answer (a slow
// Tally, for tests that must catch an import while it runs).
// It prints "tally stand-in listening on 127.0.0.1:P" once it listens.

#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <httplib.h>
#include <pugixml.hpp>

namespace {

// Amounts are kept as text so they go out digit for digit. The pointers refer to string literals,
// which last as long as the program.
struct Ledger {
  const char* name;
  const char* group;
  const char* opening;
};
struct Voucher {
  const char* date;
  const char* type;
  const char* number;
  const char* party;
  const char* amount;
};
struct Company {
  const char* name;
  std::vector<Ledger> ledgers;
  std::vector<Voucher> vouchers;
};

// Built on first use and constant afterwards, so the server's threads may read it without a lock,
// and pointers from find_company stay valid while requests are served.
const std::vector<Company>& companies() {
  static const std::vector<Company> shop = {
      {"Sharma General Store",
       {{"Cash", "Cash-in-Hand", "12500.00"},
        {"State Bank Current Account", "Bank Accounts", "84000.00"},
        {"Sales - Groceries", "Sales Accounts", "0.00"},
        {"Purchase - Groceries", "Purchase Accounts", "0.00"},
        {"Gupta Traders", "Sundry Creditors", "-23000.00"},
        {"Mehta & Sons", "Sundry Debtors", "4500.00"},
        {"Output CGST 2.5%", "Duties & Taxes", "0.00"}},
       {{"20240401", "Sales", "S-1", "Mehta & Sons", "1575.00"},
        {"20240402", "Purchase", "P-1", "Gupta Traders", "9800.00"},
        {"20240403", "Receipt", "R-1", "Mehta & Sons", "1575.00"},
        {"20240405", "Payment", "PY-1", "Gupta Traders", "5000.00"}}},
      {"Sharma Textiles <Branch>",
       {{"Cash", "Cash-in-Hand", "3000.00"}, {"Sales - Cloth", "Sales Accounts", "0.00"}},
       {{"20240410", "Sales", "T-1", "Cash", "2400.00"}}},
  };
  return shop;
}

// Wraps the caller's nodes in the ENVELOPE, BODY, DATA, COLLECTION nesting that the three lists
// share. fill runs while the document is alive and must not keep the node. Saving escapes special
// characters, so names with an ampersand or angle brackets are stored plain above.
std::string envelope(const std::function<void(pugi::xml_node)>& fill) {
  pugi::xml_document document;
  auto collection = document.append_child("ENVELOPE").append_child("BODY").append_child("DATA").append_child("COLLECTION");
  fill(collection);
  std::ostringstream out;
  document.save(out, "  ");
  return out.str();
}

// An empty name matches the first company, so an export request without SVCURRENTCOMPANY reads
// that one. Otherwise the match is exact, and null means there is no such company.
const Company* find_company(const std::string& name) {
  for (const auto& c : companies())
    if (name.empty() || name == c.name) return &c;
  return nullptr;
}

// Vouchers recorded through import requests, kept while the stand-in runs.
struct Recorded {
  // Owned strings, unlike Voucher's pointers, because the request document they are read from is
  // gone once answer() returns.
  std::string company, date, type, number, party, amount;
};
std::mutex recorded_mutex;  // guards recorded
std::vector<Recorded> recorded;

std::pair<int, std::string> import_vouchers(pugi::xml_node envelope_node) {
  auto body = envelope_node.child("BODY");
  // pugixml gives a null node for a missing child and an empty string for its value, so an
  // incomplete envelope needs no checks on the way down.
  const std::string company = body.child("DESC").child("STATICVARIABLES").child_value("SVCURRENTCOMPANY");
  if (find_company(company) == nullptr) return {200, "<RESPONSE>Could not find company</RESPONSE>"};
  int created = 0;
  // Held over the whole loop, so a voucher listing sees all of this request's vouchers or none of
  // them.
  std::lock_guard lock(recorded_mutex);
  for (auto message : body.child("DATA").children("TALLYMESSAGE")) {
    auto v = message.child("VOUCHER");
    // A message without a voucher is skipped and not counted: three messages, one of them empty,
    // give a CREATED of 2.
    if (!v) continue;
    recorded.push_back({company, v.child_value("DATE"), v.child_value("VOUCHERTYPENAME"),
                        v.child_value("VOUCHERNUMBER"), v.child_value("PARTYLEDGERNAME"),
                        v.child_value("AMOUNT")});
    ++created;
  }
  return {200, "<RESPONSE><CREATED>" + std::to_string(created) + "</CREATED><ERRORS>0</ERRORS></RESPONSE>"};
}

// The answer to one export or import request, or an error text.
std::pair<int, std::string> answer(const std::string& request) {
  pugi::xml_document document;
  if (!document.load_buffer(request.data(), request.size()))
    return {400, "<RESPONSE>Unknown Request, cannot be processed</RESPONSE>"};
  auto envelope_node = document.child("ENVELOPE");
  const std::string id = envelope_node.child("HEADER").child_value("ID");
  // Imports are told apart by TALLYREQUEST and leave before the ID is looked at; the requests
  // below are chosen by ID.
  if (std::string(envelope_node.child("HEADER").child_value("TALLYREQUEST")) == "Import")
    return import_vouchers(envelope_node);
  const std::string company_name =
      envelope_node.child("BODY").child("DESC").child("STATICVARIABLES").child_value("SVCURRENTCOMPANY");
  // Comes before the company lookup because the list covers them all; a company name in the
  // request plays no part.
  if (id == "List of Companies") {
    return {200, envelope([](pugi::xml_node c) {
              for (const auto& company : companies()) {
                auto node = c.append_child("COMPANY");
                node.append_attribute("NAME") = company.name;
                node.append_child("NAME").text() = company.name;
              }
            })};
  }
  const Company* company = find_company(company_name);
  if (company == nullptr) return {200, "<RESPONSE>Could not find company</RESPONSE>"};
  if (id == "List of Ledgers") {
    return {200, envelope([company](pugi::xml_node c) {
              for (const auto& l : company->ledgers) {
                auto node = c.append_child("LEDGER");
                node.append_attribute("NAME") = l.name;
                node.append_child("PARENT").text() = l.group;
                node.append_child("OPENINGBALANCE").text() = l.opening;
              }
            })};
  }
  if (id == "List of Vouchers") {
    return {200, envelope([company](pugi::xml_node c) {
              for (const auto& v : company->vouchers) {
                auto node = c.append_child("VOUCHER");
                node.append_child("DATE").text() = v.date;
                node.append_child("VOUCHERTYPENAME").text() = v.type;
                node.append_child("VOUCHERNUMBER").text() = v.number;
                node.append_child("PARTYLEDGERNAME").text() = v.party;
                node.append_child("AMOUNT").text() = v.amount;
              }
              // The built-in vouchers are constant, so the lock is needed just from here on. It is
              // held to the end of the loop because another request's push_back could move the
              // elements being read.
              std::lock_guard lock(recorded_mutex);
              for (const auto& v : recorded) {
                if (v.company != company->name) continue;
                auto node = c.append_child("VOUCHER");
                node.append_child("DATE").text() = v.date.c_str();
                node.append_child("VOUCHERTYPENAME").text() = v.type.c_str();
                node.append_child("VOUCHERNUMBER").text() = v.number.c_str();
                node.append_child("PARTYLEDGERNAME").text() = v.party.c_str();
                node.append_child("AMOUNT").text() = v.amount.c_str();
              }
            })};
  }
  return {200, "<RESPONSE>Unknown Request, cannot be processed</RESPONSE>"};
}

}  // namespace

int main(int argc, char** argv) {
  long port = 9000, delay_ms = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // An option counts only when a value follows it, and ++i steps over that value so it is not
    // read as an option itself.
    if (a == "--port" && i + 1 < argc) port = std::strtol(argv[++i], nullptr, 10);
    else if (a == "--delay-ms" && i + 1 < argc) delay_ms = std::strtol(argv[++i], nullptr, 10);
  }
  // Checked while port is still a long, before it is narrowed to int for the bind.
  if (port < 0 || port > 65535) {
    std::fprintf(stderr, "tally stand-in: --port needs a TCP port\n");
    return 2;
  }
  httplib::Server server;
  // The server handles requests on several threads, so the delay holds up its own request and not
  // those on other threads. This is also why recorded needs its mutex.
  server.Post("/", [delay_ms](const httplib::Request& request, httplib::Response& response) {
    if (delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    auto [status, body] = answer(request.body);
    response.status = status;
    response.set_content(body, "text/xml; charset=utf-8");
  });
  server.Get("/", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("<RESPONSE>Tally is running</RESPONSE>", "text/xml");
  });
  // bind_to_any_port returns the port it chose, bind_to_port just success or failure. Both are
  // brought to one form, a port number or -1: asking for 9000 gives 9000 or -1.
  int bound = port == 0 ? server.bind_to_any_port("127.0.0.1")
                        : (server.bind_to_port("127.0.0.1", static_cast<int>(port)) ? static_cast<int>(port) : -1);
  if (bound < 0) {
    std::fprintf(stderr, "tally stand-in: cannot listen on 127.0.0.1:%ld\n", port);
    return 1;
  }
  std::printf("tally stand-in listening on 127.0.0.1:%d\n", bound);
  // listen_after_bind blocks, and output to a pipe is buffered, so without the flush a program
  // waiting for this line would not see it.
  std::fflush(stdout);
  return server.listen_after_bind() ? 0 : 1;
}

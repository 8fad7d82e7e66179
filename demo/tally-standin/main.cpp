// A stand-in for Tally, for tests and for trying the demo: it answers Tally's
// XML export requests on a loopback port with a small shop's companies,
// ledgers and vouchers. It ships beside the demo, not in the product.
//
//   tally-standin [--port P] [--delay-ms D]
// P defaults to 9000; 0 picks a free port. D delays every answer (a slow
// Tally, for tests that must catch an import while it runs).
// It prints "tally stand-in listening on 127.0.0.1:P" once it listens.

#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <httplib.h>
#include <pugixml.hpp>

namespace {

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

std::string envelope(const std::function<void(pugi::xml_node)>& fill) {
  pugi::xml_document document;
  auto collection = document.append_child("ENVELOPE").append_child("BODY").append_child("DATA").append_child("COLLECTION");
  fill(collection);
  std::ostringstream out;
  document.save(out, "  ");
  return out.str();
}

const Company* find_company(const std::string& name) {
  for (const auto& c : companies())
    if (name.empty() || name == c.name) return &c;
  return nullptr;
}

// The answer to one export request, or an error text.
std::pair<int, std::string> answer(const std::string& request) {
  pugi::xml_document document;
  if (!document.load_buffer(request.data(), request.size()))
    return {400, "<RESPONSE>Unknown Request, cannot be processed</RESPONSE>"};
  auto envelope_node = document.child("ENVELOPE");
  const std::string id = envelope_node.child("HEADER").child_value("ID");
  const std::string company_name =
      envelope_node.child("BODY").child("DESC").child("STATICVARIABLES").child_value("SVCURRENTCOMPANY");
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
            })};
  }
  return {200, "<RESPONSE>Unknown Request, cannot be processed</RESPONSE>"};
}

}  // namespace

int main(int argc, char** argv) {
  long port = 9000, delay_ms = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--port" && i + 1 < argc) port = std::strtol(argv[++i], nullptr, 10);
    else if (a == "--delay-ms" && i + 1 < argc) delay_ms = std::strtol(argv[++i], nullptr, 10);
  }
  if (port < 0 || port > 65535) {
    std::fprintf(stderr, "tally stand-in: --port needs a TCP port\n");
    return 2;
  }
  httplib::Server server;
  server.Post("/", [delay_ms](const httplib::Request& request, httplib::Response& response) {
    if (delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    auto [status, body] = answer(request.body);
    response.status = status;
    response.set_content(body, "text/xml; charset=utf-8");
  });
  server.Get("/", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("<RESPONSE>Tally is running</RESPONSE>", "text/xml");
  });
  int bound = port == 0 ? server.bind_to_any_port("127.0.0.1")
                        : (server.bind_to_port("127.0.0.1", static_cast<int>(port)) ? static_cast<int>(port) : -1);
  if (bound < 0) {
    std::fprintf(stderr, "tally stand-in: cannot listen on 127.0.0.1:%ld\n", port);
    return 1;
  }
  std::printf("tally stand-in listening on 127.0.0.1:%d\n", bound);
  std::fflush(stdout);
  return server.listen_after_bind() ? 0 : 1;
}

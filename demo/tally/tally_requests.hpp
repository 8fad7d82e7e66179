#pragma once
// Tally's XML-over-HTTP export requests and what the connector reads from
// the answers: companies, ledgers and vouchers.

#include <optional>
#include <string>
#include <vector>

namespace zv::demo::tally {

struct Ledger {
  std::string name;
  std::string group;           // Tally's parent group, such as "Sundry Debtors"
  std::string opening_balance;  // as Tally writes it, such as "-1500.00"
};

struct Voucher {
  std::string date;  // YYYYMMDD
  std::string type;  // "Sales", "Purchase", "Receipt", ...
  std::string number;
  std::string party;
  std::string amount;
};

// An export request for one of Tally's collections ("List of Companies",
// "List of Ledgers", "List of Vouchers"); company empty for the first.
std::string export_request(const std::string& collection, const std::string& company);

// An import request that records the vouchers in the company.
std::string voucher_import_request(const std::string& company, const std::vector<Voucher>& vouchers);

// Each returns nothing when the answer is not Tally's XML, with the reason.
struct Parsed {
  std::string error;  // empty on success
  std::vector<std::string> companies;
  std::vector<Ledger> ledgers;
  std::vector<Voucher> vouchers;
};
Parsed parse_companies(const std::string& xml);
Parsed parse_ledgers(const std::string& xml);
Parsed parse_vouchers(const std::string& xml);

}  // namespace zv::demo::tally

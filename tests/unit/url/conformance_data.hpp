#pragma once
// Runs the web-platform-tests URL data (tests/fixtures/url) through the
// parser and reports each case that disagrees.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zv::url::testing {

nlohmann::json load_fixture(const std::string& name);

// An empty string when the parser agrees with the case, else what differs.
std::string check_url_case(const nlohmann::json& test_case);
std::string check_toascii_case(const nlohmann::json& test_case);

struct KnownDifference {
  std::string input;
  std::string reason;
};

struct Tally {
  int passed = 0;
  std::vector<std::string> unexpected;         // failures not on the known list
  std::vector<KnownDifference> known_failing;  // known differences seen failing
  std::vector<std::string> known_passing;      // on the list yet passing
};

// Runs every object case of the file; strings in the array are comments.
Tally run_cases(const nlohmann::json& cases, std::string (*check)(const nlohmann::json&),
                const std::vector<KnownDifference>& known);

// Prints "name: N passed, N failed" and the known differences with reasons.
void print_tally(const std::string& name, const Tally& tally);

}  // namespace zv::url::testing

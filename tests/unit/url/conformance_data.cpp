#include "conformance_data.hpp"

#include <fstream>
#include <iostream>
#include <sstream>

#include "common/url/form_urlencoded.hpp"
#include "common/url/url.hpp"

namespace zv::url::testing {

nlohmann::json load_fixture(const std::string& name) {
  std::ifstream file(std::string(ZV_TEST_SOURCE_DIR) + "/tests/fixtures/url/" + name);
  std::stringstream text;
  text << file.rdbuf();
  return nlohmann::json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
}

namespace {

std::string field(const nlohmann::json& c, const char* name) {
  return c.contains(name) && c[name].is_string() ? c[name].get<std::string>() : std::string();
}

std::string compare(const char* name, const std::string& expected, const std::string& got) {
  if (expected == got) return "";
  return std::string(name) + ": expected \"" + expected + "\" got \"" + got + "\"; ";
}

// The URL constructor's behaviour: a base that fails makes the whole call fail.
Result<Url> parse_with_optional_base(const std::string& input, const nlohmann::json& base) {
  if (base.is_null()) return parse(input);
  auto base_url = parse(base.get<std::string>());
  if (!base_url) return fail("base: " + base_url.error());
  return parse(input, &*base_url);
}

}  // namespace

std::string check_url_case(const nlohmann::json& c) {
  auto url = parse_with_optional_base(c["input"].get<std::string>(),
                                      c.contains("base") ? c["base"] : nlohmann::json());
  if (c.value("failure", false)) return url ? "expected failure, got " + url->href() : "";
  if (!url) return "unexpected failure: " + url.error();
  std::string problems;
  problems += compare("href", field(c, "href"), url->href());
  problems += compare("protocol", field(c, "protocol"), url->protocol());
  problems += compare("username", field(c, "username"), url->username());
  problems += compare("password", field(c, "password"), url->password());
  problems += compare("host", field(c, "host"), url->host());
  problems += compare("hostname", field(c, "hostname"), url->hostname());
  problems += compare("port", field(c, "port"), url->port());
  problems += compare("pathname", field(c, "pathname"), url->pathname());
  problems += compare("search", field(c, "search"), url->search());
  problems += compare("hash", field(c, "hash"), url->hash());
  if (c.contains("origin")) problems += compare("origin", field(c, "origin"), url->origin());
  if (c.contains("searchParams")) {
    std::string query = url->search();
    if (!query.empty()) query.erase(0, 1);
    problems += compare("searchParams", field(c, "searchParams"),
                        serialize_form_urlencoded(parse_form_urlencoded(query)));
  }
  return problems;
}

// As web-platform-tests does: the input as the host of an https URL, and the
// host parser directly.
std::string check_toascii_case(const nlohmann::json& c) {
  const std::string input = c["input"].get<std::string>();
  auto url = parse("https://" + input + "/x");
  auto host = parse_host(input);
  if (c["output"].is_null()) {
    std::string problems;
    if (url) problems += "expected failure, got URL " + url->href() + "; ";
    if (host) problems += "expected failure, got host " + *host + "; ";
    return problems;
  }
  const std::string output = c["output"].get<std::string>();
  if (!url) return "unexpected failure: " + url.error();
  std::string problems;
  problems += compare("host", output, url->host());
  problems += compare("hostname", output, url->hostname());
  problems += compare("pathname", "/x", url->pathname());
  problems += compare("href", "https://" + output + "/x", url->href());
  problems += compare("parse_host", output, host ? *host : "<failure: " + host.error() + ">");
  return problems;
}

Tally run_cases(const nlohmann::json& cases, std::string (*check)(const nlohmann::json&),
                const std::vector<KnownDifference>& known) {
  Tally tally;
  for (const auto& c : cases) {
    if (!c.is_object()) continue;
    const std::string input = c["input"].get<std::string>();
    const std::string base = c.contains("base") && c["base"].is_string() ? c["base"].get<std::string>() : "";
    const KnownDifference* listed = nullptr;
    for (const auto& k : known)
      if (k.input == input) listed = &k;
    const std::string problems = check(c);
    if (problems.empty()) {
      ++tally.passed;
      if (listed) tally.known_passing.push_back(input);
    } else if (listed) {
      tally.known_failing.push_back(*listed);
    } else {
      tally.unexpected.push_back("input \"" + input + "\" base \"" + base + "\": " + problems);
    }
  }
  return tally;
}

void print_tally(const std::string& name, const Tally& tally) {
  const auto failed = tally.unexpected.size() + tally.known_failing.size();
  std::cout << name << ": " << tally.passed << " passed, " << failed << " failed\n";
  std::cout << "known differences (" << tally.known_failing.size() << "):\n";
  for (const auto& k : tally.known_failing) std::cout << "  \"" << k.input << "\": " << k.reason << "\n";
  for (const auto& u : tally.unexpected) std::cout << "  UNEXPECTED " << u << "\n";
  for (const auto& p : tally.known_passing) std::cout << "  listed as a difference but passes: \"" << p << "\"\n";
}

}  // namespace zv::url::testing

// URLs parsed (and serialised to href) per second on the inputs of the
// conformance data, each with its base parsed once beforehand. Figures are
// medians of several rounds: these machines are shared and noisy.
//   url_parse_bench [fixtures dir]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/url/url.hpp"
#include "common/utf8.hpp"

namespace {

// Without a base, the text is parsed as a URL on its own.
struct Input {
  std::string text;
  std::optional<zv::url::Url> base;
};

// Parsing runs with exceptions off, so a missing or malformed file gives a value that is not an
// array and hence an empty list, which main reports as an error.
std::vector<Input> load_inputs(const std::string& dir) {
  std::ifstream file(dir + "/urltestdata.json");
  std::stringstream text;
  text << file.rdbuf();
  auto cases = nlohmann::json::parse(text.str(), nullptr, false);
  std::vector<Input> inputs;
  if (!cases.is_array()) return inputs;
  for (const auto& c : cases) {
    // The conformance data mixes comment strings in with its cases.
    if (!c.is_object()) continue;
    Input input{c["input"].get<std::string>(), std::nullopt};
    if (c.contains("base") && c["base"].is_string()) {
      // A case whose base does not parse is dropped whole; parsing its text without the base would
      // measure a different input.
      auto base = zv::url::parse(c["base"].get<std::string>());
      if (!base) continue;
      input.base = std::move(*base);
    }
    inputs.push_back(std::move(input));
  }
  return inputs;
}

// URLs per second over repeated passes lasting at least `seconds`.
double measure(const std::vector<const Input*>& inputs, double seconds) {
  using Clock = std::chrono::steady_clock;
  std::size_t parsed = 0, sink = 0;
  const auto start = Clock::now();
  std::chrono::duration<double> elapsed{};
  // The time is checked only after a full pass, so each input weighs the same in the rate. A round
  // may run past the wanted seconds, and the rate divides by the time really taken.
  do {
    for (const Input* input : inputs) {
      auto url = zv::url::parse(input->text, input->base ? &*input->base : nullptr);
      // Using the href's length makes serialising part of the measured work. A URL that is refused
      // adds 1 and still counts as parsed.
      sink += url ? url->href().size() : 1;
      ++parsed;
    }
    elapsed = Clock::now() - start;
  } while (elapsed.count() < seconds);
  if (sink == 0) std::puts("");  // keeps the work from being optimised away
  return static_cast<double>(parsed) / elapsed.count();
}

// Each round lasts at least 0.4 s, so 7 rounds take 2.8 s or more per group; the median is then
// the sorted rate at index 3.
double median_of_rounds(const std::vector<const Input*>& inputs, int rounds) {
  std::vector<double> rates;
  for (int i = 0; i < rounds; ++i) rates.push_back(measure(inputs, 0.4));
  std::sort(rates.begin(), rates.end());
  return rates[rates.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : ZV_URL_FIXTURES;
  const auto inputs = load_inputs(dir);
  if (inputs.empty()) {
    std::fprintf(stderr, "url_parse_bench: no inputs in %s/urltestdata.json\n", dir.c_str());
    return 1;
  }
  // These hold pointers into inputs, which must neither change nor go away while they are in use.
  std::vector<const Input*> all, ascii, unicode;
  for (const auto& input : inputs) {
    all.push_back(&input);
    (zv::is_ascii(input.text) ? ascii : unicode).push_back(&input);
  }
  constexpr int kRounds = 7;
  std::printf("URL parser on the conformance inputs (median of %d rounds)\n", kRounds);
  std::printf("  all inputs      (%4zu): %12.0f URLs/s\n", all.size(), median_of_rounds(all, kRounds));
  std::printf("  ASCII inputs    (%4zu): %12.0f URLs/s\n", ascii.size(), median_of_rounds(ascii, kRounds));
  std::printf("  non-ASCII inputs(%4zu): %12.0f URLs/s\n", unicode.size(),
              median_of_rounds(unicode, kRounds));
  return 0;
}

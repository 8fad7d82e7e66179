// URLs parsed (and serialised to href) per second on the inputs of the
// conformance data, each with its base parsed once beforehand, beside Node's
// URL (new URL(input, base) and its href) on the same inputs in the same
// run: the rounds alternate between the two, and the figures are medians,
// printed with the load average, since these machines are shared and noisy.
// Node's side is skipped when no node program is found. Besides the
// conformance inputs, a few everyday addresses with international hosts.
//   url_parse_bench [fixtures dir] [node program]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "common/url/url.hpp"
#include "common/utf8.hpp"

namespace {

struct Input {
  std::string text;
  std::optional<std::string> base_text;
  std::optional<zv::url::Url> base;
  bool fails = false;  // the conformance data expects no URL
};

// Addresses as shops and their suppliers write them: international host
// names in their usual form, beside ASCII ones.
const char* const kEverydayAddresses[] = {
    "https://bücher.example/katalog?seite=2",
    "https://münchen-bäckerei.de/bestellung",
    "http://例え.テスト/パス",
    "https://中国银行.中国/登录",
    "https://россия.рф/магазин",
    "https://ελληνικά.gr/προϊόντα",
    "https://café-olé.fr/carte#desserts",
    "https://한국.kr/쇼핑",
    "http://ñandú.com.ar/",
    "https://xn--bcher-kva.example/ascii-form",
    "https://zentavo.example/api/v1/bills?shop=42",
    "http://127.0.0.1:8421/",
};

std::vector<Input> load_inputs(const std::string& dir) {
  std::ifstream file(dir + "/urltestdata.json");
  std::stringstream text;
  text << file.rdbuf();
  auto cases = nlohmann::json::parse(text.str(), nullptr, false);
  std::vector<Input> inputs;
  if (!cases.is_array()) return inputs;
  for (const auto& c : cases) {
    if (!c.is_object()) continue;
    Input input{c["input"].get<std::string>(), std::nullopt, std::nullopt,
                c.value("failure", false)};
    if (c.contains("base") && c["base"].is_string()) {
      input.base_text = c["base"].get<std::string>();
      auto base = zv::url::parse(*input.base_text);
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

// Node's rate on the same inputs, from a process of its own that reads them
// from a file; nothing when Node cannot run.
std::optional<double> measure_node(const std::string& node, const std::string& script,
                                   const std::string& inputs_file, double seconds) {
  const std::string command = "'" + node + "' '" + script + "' '" + inputs_file + "' " +
                              std::to_string(seconds) + " 2>/dev/null";
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  char line[128] = {};
  const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
  if (pclose(pipe) != 0 || !got) return std::nullopt;
  return std::strtod(line, nullptr);
}

std::string write_inputs(const std::vector<const Input*>& inputs, const std::string& file) {
  nlohmann::json list = nlohmann::json::array();
  for (const Input* input : inputs)
    list.push_back({input->text, input->base_text ? nlohmann::json(*input->base_text) : nullptr});
  std::ofstream(file) << list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return file;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct Figures {
  double ours = 0;
  std::optional<double> node;
};

// Rounds alternate: ours, then Node's, so both meet the same load.
Figures compare(const std::vector<const Input*>& inputs, int rounds, const std::string& node,
                const std::string& script, const std::string& file) {
  write_inputs(inputs, file);
  std::vector<double> ours, theirs;
  for (int i = 0; i < rounds; ++i) {
    ours.push_back(measure(inputs, 0.4));
    if (node.empty()) continue;
    if (auto rate = measure_node(node, script, file, 0.4)) theirs.push_back(*rate);
  }
  Figures figures{median(ours), std::nullopt};
  if (!theirs.empty()) figures.node = median(theirs);
  return figures;
}

std::string find_node() {
  for (const char* candidate : {"/usr/bin/node", "/usr/local/bin/node", "/usr/bin/nodejs"})
    if (std::filesystem::exists(candidate)) return candidate;
  return {};
}

double load_average() {
  double load = -1;
  if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1) load = -1;
    std::fclose(f);
  }
  return load;
}

void print(const char* what, std::size_t count, const Figures& f) {
  std::printf("  %-17s(%4zu): ours %10.0f URLs/s", what, count, f.ours);
  if (f.node)
    std::printf(", Node %10.0f URLs/s, ours / Node %.2f x\n", *f.node, f.ours / *f.node);
  else
    std::printf(", Node not measured\n");
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : ZV_URL_FIXTURES;
  const std::string node = argc > 2 ? argv[2] : find_node();
  const auto inputs = load_inputs(dir);
  if (inputs.empty()) {
    std::fprintf(stderr, "url_parse_bench: no inputs in %s/urltestdata.json\n", dir.c_str());
    return 1;
  }
  std::vector<const Input*> failing, ascii, unicode, everyday;
  for (const auto& input : inputs) {
    if (input.fails)
      failing.push_back(&input);
    else
      (zv::is_ascii(input.text) ? ascii : unicode).push_back(&input);
  }
  std::vector<Input> everyday_inputs;
  for (const char* text : kEverydayAddresses) everyday_inputs.push_back({text, {}, {}, false});
  for (const auto& input : everyday_inputs) everyday.push_back(&input);
  const auto scratch = std::filesystem::temp_directory_path() /
                       ("url-bench-" + std::to_string(getpid()) + ".json");
  const std::string script = ZV_NODE_BENCH_SCRIPT;
  constexpr int kRounds = 7;
  std::printf("URL parser on the conformance inputs beside Node %s (median of %d alternating "
              "rounds; load average %.2f at the start)\n",
              node.empty() ? "(not found)" : node.c_str(), kRounds, load_average());
  std::printf("(Node throws for an input that does not parse, which costs it far more than a\n"
              " failure costs ours: the inputs that parse are measured apart from the others.)\n");
  print("ASCII, parse", ascii.size(), compare(ascii, kRounds, node, script, scratch));
  print("non-ASCII, parse", unicode.size(), compare(unicode, kRounds, node, script, scratch));
  print("do not parse", failing.size(), compare(failing, kRounds, node, script, scratch));
  print("everyday hosts", everyday.size(), compare(everyday, kRounds, node, script, scratch));
  std::printf("  load average %.2f at the end\n", load_average());
  std::filesystem::remove(scratch);
  return 0;
}

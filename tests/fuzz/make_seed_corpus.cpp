// Writes the seed corpus of the URL fuzz target: one file per input of the
// conformance data (urltestdata.json and toascii.json).
//   url_fuzz_seeds <fixtures dir> <corpus dir>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: url_fuzz_seeds FIXTURES_DIR CORPUS_DIR\n");
    return 2;
  }
  const std::filesystem::path fixtures = argv[1], corpus = argv[2];
  std::error_code ec;
  std::filesystem::create_directories(corpus, ec);
  int written = 0;
  for (const char* name : {"urltestdata.json", "toascii.json"}) {
    std::ifstream file(fixtures / name);
    std::stringstream text;
    text << file.rdbuf();
    auto cases = nlohmann::json::parse(text.str(), nullptr, false);
    if (!cases.is_array()) {
      std::fprintf(stderr, "url_fuzz_seeds: cannot read %s\n", (fixtures / name).c_str());
      return 1;
    }
    for (const auto& c : cases) {
      if (!c.is_object() || !c.contains("input") || !c["input"].is_string()) continue;
      std::ofstream out(corpus / ("seed-" + std::to_string(written++)), std::ios::binary);
      out << c["input"].get<std::string>();
    }
  }
  std::printf("url_fuzz_seeds: %d seeds in %s\n", written, corpus.c_str());
  return written > 0 ? 0 : 1;
}

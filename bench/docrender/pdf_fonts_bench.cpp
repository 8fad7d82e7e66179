// The font pass over drawn PDFs: how long it takes and what it leaves.
// Usage: pdf_fonts_bench FILE.pdf [RUNS]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "docrender/pdf_fonts.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE.pdf [RUNS] [OUT.pdf]\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  // The whole file is in memory before the first run, so the disk has no part in the times.
  const std::string pdf((std::istreambuf_iterator<char>(in)), {});
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  std::string out;
  // Starts above any likely run, so the first one replaces it. The smallest time is kept because
  // other work on the machine can only lengthen a run.
  double best = 1e9;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    auto result = zv::docrender::subset_embedded_fonts(pdf);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!result) {
      std::fprintf(stderr, "%s\n", result.error().c_str());
      return 1;
    }
    // Moved after the clock was read, so it costs nothing in the figure; the last run's output is
    // the one reported and written.
    out = std::move(*result);
    if (ms < best) best = ms;
  }
  std::printf("%s: %zu bytes in, %zu bytes out, best of %d: %.1f ms\n", argv[1], pdf.size(),
              out.size(), runs, best);
  if (argc > 3) std::ofstream(argv[3], std::ios::binary) << out;
  return 0;
}

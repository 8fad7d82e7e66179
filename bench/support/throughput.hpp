#pragma once
// Throughput of one of the program's file checks beside a system tool's on
// the same file in the same run: the file, the timed runs and the figures.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace zv::bench {

// A file of this many MiB whose blocks all differ.
inline void write_test_file(const std::filesystem::path& file, std::size_t mib) {
  std::ofstream out(file, std::ios::binary);
  std::vector<char> block(1 << 20);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 % 251);
  for (std::size_t i = 0; i < mib; ++i) {
    block[0] = static_cast<char>(i);
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
}

struct Medians {
  double ours = 0;    // seconds
  double theirs = 0;  // seconds
};

inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Runs ours (which reports an unexpected answer itself) and the tool's
// command once untimed, so both read from the page cache, then `runs` times
// each.
template <class Ours>
Medians compare(int runs, Ours&& ours, const std::string& command) {
  using Clock = std::chrono::steady_clock;
  const auto tool = [&] {
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "%s failed\n", command.c_str());
  };
  ours();
  tool();
  std::vector<double> our_times, their_times;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = Clock::now();
    ours();
    const auto t1 = Clock::now();
    tool();
    const auto t2 = Clock::now();
    our_times.push_back(std::chrono::duration<double>(t1 - t0).count());
    their_times.push_back(std::chrono::duration<double>(t2 - t1).count());
  }
  return {median(our_times), median(their_times)};
}

// Both rates in MiB/s and their ratio, names aligned.
inline void print_rates(std::size_t mib, const std::string& ours, const std::string& theirs,
                        const Medians& medians) {
  const double our_rate = static_cast<double>(mib) / medians.ours;
  const double their_rate = static_cast<double>(mib) / medians.theirs;
  const int width = static_cast<int>(std::max(ours.size(), theirs.size())) + 2;
  std::printf("%-*s%8.1f MiB/s (%.3f s)\n", width, (ours + ":").c_str(), our_rate, medians.ours);
  std::printf("%-*s%8.1f MiB/s (%.3f s)\n", width, (theirs + ":").c_str(), their_rate,
              medians.theirs);
  std::printf("ratio (%s / %s): %.2f\n", ours.c_str(), theirs.c_str(), our_rate / their_rate);
}

}  // namespace zv::bench

// Prints the throughput of the engine check on a 512 MiB file beside
// sha256sum's on the same file in the same run, and their ratio.
// Usage: verify_engine_bench [size-MiB] [runs]

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "local/engine_integrity.hpp"
#include "platform/fs/folders.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 512;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  auto file = zv::platform::temp_dir() / ("zv-bench-engine-" + std::to_string(::getpid()));
  {
    std::ofstream out(file, std::ios::binary);
    std::vector<char> block(1 << 20);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 % 251);
    for (std::size_t i = 0; i < mib; ++i) {
      block[0] = static_cast<char>(i);
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  const std::string sha256sum = "sha256sum '" + file.string() + "' > /dev/null";
  // One untimed pass of each so both read from the page cache.
  (void)zv::local::verify_engine_file(file, "");
  if (std::system(sha256sum.c_str()) != 0) std::fprintf(stderr, "sha256sum failed\n");

  std::vector<double> ours, theirs;
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clock::now();
    auto result = zv::local::verify_engine_file(file, "");
    auto t1 = Clock::now();
    if (result || result.error().find("changed or damaged") == std::string::npos)
      std::fprintf(stderr, "unexpected result: %s\n", result ? "match" : result.error().c_str());
    int rc = std::system(sha256sum.c_str());
    auto t2 = Clock::now();
    if (rc != 0) std::fprintf(stderr, "sha256sum failed\n");
    ours.push_back(std::chrono::duration<double>(t1 - t0).count());
    theirs.push_back(std::chrono::duration<double>(t2 - t1).count());
  }
  std::filesystem::remove(file);

  const double ours_rate = static_cast<double>(mib) / median(ours);
  const double theirs_rate = static_cast<double>(mib) / median(theirs);
  std::printf("file: %zu MiB from the page cache, median of %d runs\n", mib, runs);
  std::printf("verify_engine_file: %8.1f MiB/s (%.3f s)\n", ours_rate, median(ours));
  std::printf("sha256sum:          %8.1f MiB/s (%.3f s)\n", theirs_rate, median(theirs));
  std::printf("ratio (verify_engine_file / sha256sum): %.2f\n", ours_rate / theirs_rate);
  return 0;
}

// Prints the throughput of the engine check on a 512 MiB file beside
// sha256sum's on the same file in the same run, and their ratio.
// Usage: verify_engine_bench [size-MiB] [runs]

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "local/engine_integrity.hpp"
#include "platform/fs/folders.hpp"
#include "support/throughput.hpp"

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 512;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  auto file = zv::platform::temp_dir() / ("zv-bench-engine-" + std::to_string(::getpid()));
  zv::bench::write_test_file(file, mib);
  const auto medians = zv::bench::compare(
      runs,
      [&] {
        auto result = zv::local::verify_engine_file(file, "");
        if (result || result.error().find("changed or damaged") == std::string::npos)
          std::fprintf(stderr, "unexpected result: %s\n", result ? "match" : result.error().c_str());
      },
      "sha256sum '" + file.string() + "' > /dev/null");
  std::filesystem::remove(file);

  std::printf("file: %zu MiB from the page cache, median of %d runs\n", mib, runs);
  zv::bench::print_rates(mib, "verify_engine_file", "sha256sum", medians);
  return 0;
}

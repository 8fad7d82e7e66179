// Prints the throughput of the installer's signature check on a 100 MiB
// file beside `minisign -V` on the same file and signature in the same run,
// and their ratio. Needs Debian's minisign (scripts/install-deps).
// Usage: signature_bench [size-MiB] [runs] [legacy]

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/base64.hpp"
#include "platform/fs/folders.hpp"
#include "updates/release_updater.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::string read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 7;
  const bool legacy = argc > 3 && std::string(argv[3]) == "legacy";
  auto dir = zv::platform::temp_dir() / ("zv-bench-signature-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto file = dir / "installer";
  {
    std::ofstream out(file, std::ios::binary);
    std::vector<char> block(1 << 20);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 % 251);
    for (std::size_t i = 0; i < mib; ++i) {
      block[0] = static_cast<char>(i);
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  const std::string d = "'" + dir.string() + "/";
  const std::string make_key = "minisign -G -W -p " + d + "k.pub' -s " + d + "k.sec' > /dev/null";
  const std::string sign = "minisign -S " + std::string(legacy ? "-l " : "") + "-s " + d +
                           "k.sec' -m " + d + "installer' > /dev/null";
  const std::string check = "minisign -V -q -p " + d + "k.pub' -m " + d + "installer'";
  if (std::system(make_key.c_str()) != 0 || std::system(sign.c_str()) != 0) {
    std::fprintf(stderr, "minisign could not make a key or sign (scripts/install-deps)\n");
    std::filesystem::remove_all(dir);
    return 1;
  }
  const std::string key = zv::base64_encode(read(dir / "k.pub"));
  const std::string signature = read(dir / "installer.minisig");

  // One untimed pass of each so both read from the page cache.
  (void)zv::updates::verify_installer(file, signature, key);
  if (std::system(check.c_str()) != 0) std::fprintf(stderr, "minisign -V failed\n");

  std::vector<double> ours, theirs;
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clock::now();
    auto result = zv::updates::verify_installer(file, signature, key);
    auto t1 = Clock::now();
    if (!result) std::fprintf(stderr, "unexpected failure: %s\n", result.error().c_str());
    int rc = std::system(check.c_str());
    auto t2 = Clock::now();
    if (rc != 0) std::fprintf(stderr, "minisign -V failed\n");
    ours.push_back(std::chrono::duration<double>(t1 - t0).count());
    theirs.push_back(std::chrono::duration<double>(t2 - t1).count());
  }
  std::filesystem::remove_all(dir);

  const double ours_rate = static_cast<double>(mib) / median(ours);
  const double theirs_rate = static_cast<double>(mib) / median(theirs);
  std::printf("file: %zu MiB from the page cache, %s signature, median of %d runs\n", mib,
              legacy ? "legacy" : "pre-hashed", runs);
  std::printf("verify_installer: %8.1f MiB/s (%.3f s)\n", ours_rate, median(ours));
  std::printf("minisign -V:      %8.1f MiB/s (%.3f s)\n", theirs_rate, median(theirs));
  std::printf("ratio (verify_installer / minisign -V): %.2f\n", ours_rate / theirs_rate);
  return 0;
}

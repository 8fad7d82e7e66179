// Prints the throughput of the installer's signature check on a 100 MiB
// file beside `minisign -V` on the same file and signature in the same run,
// and their ratio. Needs Debian's minisign (scripts/install-deps).
// Usage: signature_bench [size-MiB] [runs] [legacy]

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/base64.hpp"
#include "platform/fs/folders.hpp"
#include "support/throughput.hpp"
#include "updates/release_updater.hpp"

namespace {

// Returns the file's bytes unchanged; a file that cannot be opened gives an empty string, not an
// error.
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
  // The process id keeps runs at the same time in separate folders.
  auto dir = zv::platform::temp_dir() / ("zv-bench-signature-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto file = dir / "installer";
  zv::bench::write_test_file(file, mib);
  // Opens a single quote that each use has to close after the file name, as in d + "k.pub'", so a
  // folder name with spaces stays one shell word.
  const std::string d = "'" + dir.string() + "/";
  // The -W option makes a key without a password, so neither this command nor the signing stops to
  // ask for one.
  const std::string make_key = "minisign -G -W -p " + d + "k.pub' -s " + d + "k.sec' > /dev/null";
  // With -l minisign signs the file's contents directly instead of their hash. The signature lands
  // beside the file as installer.minisig, which is read below.
  const std::string sign = "minisign -S " + std::string(legacy ? "-l " : "") + "-s " + d +
                           "k.sec' -m " + d + "installer' > /dev/null";
  const std::string check = "minisign -V -q -p " + d + "k.pub' -m " + d + "installer'";
  if (std::system(make_key.c_str()) != 0 || std::system(sign.c_str()) != 0) {
    std::fprintf(stderr, "minisign could not make a key or sign (scripts/install-deps)\n");
    std::filesystem::remove_all(dir);
    return 1;
  }
  // The key is the whole k.pub text, comment line included, in base64, while the signature is
  // passed as the plain text of its file.
  const std::string key = zv::base64_encode(read(dir / "k.pub"));
  const std::string signature = read(dir / "installer.minisig");

  const auto medians = zv::bench::compare(
      runs,
      [&] {
        auto result = zv::updates::verify_installer(file, signature, key);
        if (!result) std::fprintf(stderr, "unexpected failure: %s\n", result.error().c_str());
      },
      check);
  // Both checks read the installer on each run, so the folder can go only after compare returns.
  std::filesystem::remove_all(dir);

  std::printf("file: %zu MiB from the page cache, %s signature, median of %d runs\n", mib,
              legacy ? "legacy" : "pre-hashed", runs);
  zv::bench::print_rates(mib, "verify_installer", "minisign -V", medians);
  return 0;
}

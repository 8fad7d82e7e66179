// exchange-folders A B: swaps the two folders' names in one step. The
// self-contained installer runs it to put a new release in the
// installation's place (and to go back to the previous one), so that the
// installation folder is at every moment one complete release.
//
// Exit codes: 0 swapped and flushed to the disk; 3 the file system cannot
// swap in one step (nothing changed: the installer falls back to renames);
// 1 any other failure, with the reason on standard error; 2 wrong use.

#include <cstdio>

#include "platform/fs/exchange.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: exchange-folders FOLDER FOLDER\n");
    return 2;
  }
  auto swapped = zv::platform::exchange_folders(argv[1], argv[2]);
  if (!swapped) {
    std::fprintf(stderr, "%s and %s could not be swapped: %s\n", argv[1], argv[2],
                 swapped.error().c_str());
    return 1;
  }
  return *swapped == zv::platform::Exchange::done ? 0 : 3;
}

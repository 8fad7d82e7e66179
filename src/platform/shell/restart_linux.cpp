// Program restart: once the exit steps have run, the program starts again
// from its own executable, with the same environment and working folder.

#include <glib.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/shell/core_linux.hpp"

namespace zv::shell::detail {

namespace {

// The program file as named when the process started. A restart after an
// update starts the file now at that path: /proc/self/exe would name the old
// file, which the update moved aside.
const std::filesystem::path started_program = [] {
  std::error_code error;
  return std::filesystem::read_symlink("/proc/self/exe", error);
}();

}  // namespace

// Starts the program again as a new process with the same environment and
// working folder; this process then ends normally.
void start_again() {
  if (started_program.empty()) return;
  std::string program = started_program.string();
  char* argv[] = {program.data(), nullptr};
  GErrorOwner spawn_error;
  // Every descriptor but the standard three is closed in the new process.
  if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr,
                     spawn_error.out()))
    std::fprintf(stderr, "Zentavo could not restart: %s\n", spawn_error.message());
}

}  // namespace zv::shell::detail

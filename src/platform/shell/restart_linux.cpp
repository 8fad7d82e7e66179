// Program restart: once the exit steps have run, the program starts again
// from its own executable, with the same environment and working folder.

#include <glib.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/shell/core_linux.hpp"

namespace zv::shell::detail {

// Starts the program again as a new process with the same environment and
// working folder; this process then ends normally.
void start_again() {
  std::error_code error;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return;
  std::string program = exe.string();
  char* argv[] = {program.data(), nullptr};
  GErrorOwner spawn_error;
  // Every descriptor but the standard three is closed in the new process.
  if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr,
                     spawn_error.out()))
    std::fprintf(stderr, "Zentavo could not restart: %s\n", spawn_error.message());
}

}  // namespace zv::shell::detail

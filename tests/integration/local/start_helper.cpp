// Stands in for the shell in the test of a shell that is killed: runs the
// local-mode start, prints "<engine url> <engine pid>" on one line and then
// waits to be killed, leaving its server and engine behind.
//
//   zv-local-start-helper MARIADB_DIR ENGINE_EXE LOCAL_DATA

#include <unistd.h>

#include <cstdio>

#include "local/local_start.hpp"

int main(int argc, char** argv) {
  if (argc != 4) return 100;
  zv::local::StartInputs inputs{
      .layout = {argv[1], argv[2], "app", "dashboard"},
      .local_data = argv[3],
      .app_version = "0.5.77",
  };
  auto runtime = zv::local::run_local_start(inputs);
  if (!runtime) {
    std::printf("failed %s\n", runtime.error().c_str());
    return 1;
  }
  const long engine_pid =
      (*runtime)->engine_slot.with([](auto& slot) { return slot ? long(slot->id()) : -1L; });
  std::printf("%s %ld\n", (*runtime)->engine_url.c_str(), engine_pid);
  std::fflush(stdout);
  for (;;) ::pause();
}

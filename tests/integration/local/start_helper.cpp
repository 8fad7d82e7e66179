// Stands in for the shell in the tests and trials that kill it: runs the
// local-mode start and, as the program does, the runtime's watchdog (which
// starts the engine and the books' server again when they end), prints
// "<engine url> <engine pid>" on one line and then waits to be killed,
// leaving its server and engine behind.
//
//   zv-local-start-helper MARIADB_DIR ENGINE_EXE LOCAL_DATA

#include <unistd.h>

#include <cstdio>
#include <thread>

#include "local/local_start.hpp"
#include "local/watchdog.hpp"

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
  std::jthread watchdog([shared = *runtime](std::stop_token stop) {
    zv::local::watch_engine(shared, std::move(stop), {}, [](const std::string& why) {
      std::printf("down %s\n", why.c_str());
      std::fflush(stdout);
    });
  });
  std::printf("%s %ld\n", (*runtime)->engine_url.c_str(), engine_pid);
  std::fflush(stdout);
  for (;;) ::pause();
}

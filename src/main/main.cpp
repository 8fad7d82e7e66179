// Zentavo's entry point. The window comes with the window-shell work; until
// then this program shows what the installation holds and runs the engine.

#include <signal.h>

#include <cstdio>
#include <string>

#include "common/build_settings.hpp"
#include "local/engine_integrity.hpp"
#include "local/runtime_layout.hpp"
#include "platform/fs/folders.hpp"
#include "platform/net/loopback.hpp"
#include "platform/process/child_process.hpp"

namespace {

using namespace zv;

int run() {
  std::printf("%s %s: the main window is not built yet; this build checks the installation\n"
              "and runs the engine of the local runtime.\n\n",
              std::string(build::product_name).c_str(), std::string(build::version).c_str());
  auto install_dir = platform::executable_dir();
  std::printf("installation folder: %s\n", install_dir ? install_dir->c_str() : "(unknown)");
  auto app_data = local::app_data_dir();
  if (!app_data) {
    std::fprintf(stderr, "Zentavo failed to start: %s\n", app_data.error().c_str());
    return 1;
  }
  std::printf("application data folder: %s\n", app_data->c_str());
  std::printf("local-data folder: %s\n", local::local_data_dir(*app_data).c_str());

  auto layout = local::find_runtime_layout(install_dir);
  if (!layout) {
    std::printf("local runtime: not installed; only the hosted application could be used.\n");
    return 0;
  }
  std::printf("local runtime: %s\n", layout->engine_exe.parent_path().parent_path().c_str());
  if (auto verified = local::verify_engine_file(layout->engine_exe); !verified) {
    std::printf("engine check: %s\n", verified.error().c_str());
    return 1;
  }
  std::printf("engine check: passed\n");

  auto port = platform::free_local_port();
  if (!port) {
    std::fprintf(stderr, "no free port: %s\n", port.error().c_str());
    return 1;
  }
  // Block the stop signals before any thread exists so sigwait below gets them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  auto engine = platform::ChildProcess::spawn({
      .program = layout->engine_exe,
      .environment = {{"PORT", std::to_string(*port)},
                      {"ZENTAVO_APP_VERSION", std::string(build::version)}},
      .stdout_to = platform::Output::inherit(),
      .stderr_to = platform::Output::inherit(),
  });
  if (!engine) {
    std::fprintf(stderr, "the engine could not start: %s\n", engine.error().c_str());
    return 1;
  }
  if (platform::wait_until_listening(*port, 60, *engine) != platform::ReadyWait::Ready) {
    std::fprintf(stderr, "the engine did not start\n");
    (void)engine->terminate();
    (void)engine->wait();
    return 1;
  }
  std::printf("engine ready: http://127.0.0.1:%u/  (Ctrl-C stops it)\n", unsigned(*port));
  std::fflush(stdout);
  int received = 0;
  sigwait(&stop_signals, &received);
  (void)engine->terminate();
  (void)engine->wait();
  std::printf("engine stopped\n");
  return 0;
}

}  // namespace

int main() { return run(); }

// A small program on the window shell alone, for what the main program only
// does on paths a test cannot reach easily: a message dialog asked for from a
// background thread, and a program restart.
//
// ZV_FIXTURE_MODE (an environment variable, since a restart passes no
// arguments) chooses:
//   dialog   a thread shows a message; once the user closes it the thread
//            prints "closed" and ends the program
//   early-dialog  the set-up step itself shows a message on the main thread,
//            before the event loop runs; once closed it prints "closed" and
//            the program ends
//   restart  the first run restarts itself; the new run (ZV_FIXTURE_MARKER
//            exists) prints "restarted" and its process id

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/shell/application.hpp"
#include "platform/shell/dialogs.hpp"

namespace {

using namespace zv;

int run(const std::string& mode) {
  shell::ShellConfig config;
  config.identifier = "com.velmorant.zentavo.fixture";
  config.product_name = "Shell Fixture";
  config.version = "0";
  shell::Builder builder(config);
  builder.single_instance([](shell::Application&) {}).dialogs();
  builder.setup([&mode](shell::Application& app) -> Status {
    auto window = app.create_window({.label = "main",
                                     .title = "Shell Fixture",
                                     .width = 640,
                                     .height = 400,
                                     .first_page = "about:blank"});
    if (!window) return fail(window.error());
    shell::AppHandle handle = app.handle();
    if (mode == "dialog") {
      std::thread([handle] {
        shell::show_message(handle, {.title = "From a thread",
                                     .text = "The main loop shows this.",
                                     .kind = shell::MessageKind::Info});
        std::printf("closed\n");
        std::fflush(stdout);
        handle.exit();
      }).detach();
    } else if (mode == "early-dialog") {
      shell::show_message(handle, {.title = "Before the loop",
                                   .text = "The set-up step shows this.",
                                   .kind = shell::MessageKind::Info});
      std::printf("closed\n");
      std::fflush(stdout);
      handle.exit();
    } else if (mode == "restart") {
      const char* marker = std::getenv("ZV_FIXTURE_MARKER");
      if (marker == nullptr) return fail("ZV_FIXTURE_MARKER is not set");
      if (std::filesystem::exists(marker)) {
        std::printf("restarted %ld\n", static_cast<long>(getpid()));
        std::fflush(stdout);
        handle.exit();
      } else {
        std::ofstream(marker) << getpid();
        std::thread([handle] { handle.restart(); }).detach();
      }
    }
    return {};
  });
  auto built = builder.build();
  if (!built) {
    std::fprintf(stderr, "fixture failed to start: %s\n", built.error().c_str());
    return 1;
  }
  if (std::holds_alternative<shell::HandedOver>(*built)) {
    std::printf("handed over\n");
    return 0;
  }
  return std::get<std::unique_ptr<shell::Application>>(*built)->run(nullptr);
}

}  // namespace

int main() {
  const char* mode = std::getenv("ZV_FIXTURE_MODE");
  return mode == nullptr ? 2 : run(mode);
}

// Zentavo's entry point, in start-up order. The program takes no
// command-line arguments; any that are given are ignored.

#include <cstdio>
#include <memory>

#include "main/command_surface.hpp"
#include "main/config.hpp"
#include "main/setup.hpp"
#include "main/shared_state.hpp"
#include "platform/shell/application.hpp"

namespace {

int fail_to_start(const std::string& error) {
  std::fprintf(stderr, "Zentavo failed to start: %s\n", error.c_str());
  return 1;
}

}  // namespace

int main() {
  using namespace zv;

  // 1. The window shell application with its services, in this order: the
  // single-instance guard, the link opener, the message dialogs.
  shell::Builder builder(app::shell_config());
  builder.single_instance(app::on_second_launch).link_opener().dialogs();

  // 2. The shared state: Import, then Sync, both empty.
  builder.manage(std::make_shared<app::Import>()).manage(std::make_shared<app::Sync>());

  // 3. The commands pages may call; then the set-up step.
  app::attach_commands(builder);
  builder.setup(app::set_up);

  // 4. and 5. Build, which runs the set-up step; a failure leaves no window.
  auto built = builder.build();
  if (!built) return fail_to_start(built.error());
  if (std::holds_alternative<shell::HandedOver>(*built)) return 0;  // a second launch
  auto& application = std::get<std::unique_ptr<shell::Application>>(*built);

  // 6. The event loop on the main thread until the program exits.
  return application->run(app::on_run_event);
}

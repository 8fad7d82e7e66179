#include "main/command_surface.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "common/build_settings.hpp"
#include "local/runtime_layout.hpp"
#include "main/command_bridge.hpp"
#include "main/commands/mode_commands.hpp"
#include "main/commands/shell_commands.hpp"
#include "main/config.hpp"
#include "main/local_handover.hpp"
#include "platform/fs/folders.hpp"
#include "platform/shell/link_opener.hpp"

namespace zv::app {

namespace {

// The window shell's side of the window commands, run as main-thread
// commands: the window is reached through Application::window, which
// refuses (and logs) a call from any other thread.
class MainWindowServices final : public ShellServices {
 public:

  std::string product_name() const override { return std::string(build::product_name); }
  std::string version() const override { return std::string(build::version); }
  std::string identifier() const override { return std::string(build::identifier); }

  Result<MainWindowState> main_window() const override {
    auto* window = find();
    if (window == nullptr) return fail("The Zentavo window is closing.");
    auto s = window->state();
    return MainWindowState{s.title,     s.width,     s.height,     s.x,
                                     s.y,         s.maximized, s.minimized, s.fullscreen,
                                     s.focused};
  }
  Status minimize() override { return with_window([](shell::Window& w) { w.minimize(); }); }
  Status toggle_maximize() override {
    return with_window([](shell::Window& w) { w.toggle_maximize(); });
  }
  Status start_dragging() override {
    return with_window([](shell::Window& w) { w.start_dragging(); });
  }
  Status open_address(const std::string& address) override {
    return shell::open_with_default_program(address);
  }
  Status show_in_folder(const std::filesystem::path& file) override {
    shell::show_in_folder(file);
    return {};
  }

  void bind(shell::Application* application) { application_ = application; }

 private:
  shell::Window* find() const {
    return application_ != nullptr ? application_->window("main") : nullptr;
  }
  template <class F>
  Status with_window(F f) {
    auto* window = find();
    if (window == nullptr) return fail("The Zentavo window is closing.");
    f(*window);
    return {};
  }

  shell::Application* application_ = nullptr;
};

commands::AccessRules access_rules(const shell::ShellConfig& config) {
  return {config.packed_scheme + "://" + config.packed_host,
          {std::string(build::hosted_origin), std::string(build::hosted_origin_2),
           std::string(build::further_origin)}};
}

}  // namespace

Result<std::shared_ptr<commands::LiveAccessRules>> attach_commands(
    shell::Builder& builder, std::shared_ptr<commands::CommandTable> table) {
  const shell::AppHandle app = builder.handle();

  ModeServices modes{
      .app_data_dir = [] { return local::app_data_dir(); },
      .local_available = [] { return local::find_runtime_layout(platform::executable_dir()).has_value(); },
      .zentavo_local = []() -> const char* { return std::getenv("ZENTAVO_LOCAL"); },
      // From a worker thread: stop the local runtime there (it may take a
      // while), then let the main loop restart the program.
      .restart = [app] {
        if (auto ended = end_local_mode(app); !ended)
          std::fprintf(stderr, "zentavo: before the restart: %s\n", ended.error().c_str());
        app.release_single_instance();
        app.restart();
      },
  };
  auto services = std::make_shared<MainWindowServices>();
  // The names are fixed in the code; a clash is a programming error, and
  // the program does not start with a command missing.
  if (auto added = add_mode_commands(*table, std::move(modes)); !added)
    return fail(added.error());
  if (auto added = add_shell_commands(*table, services); !added)
    return fail(added.error());
  app.run_on_main([services](shell::Application& application) { services->bind(&application); });

  // Handed to the set-up step and the local start, which set the run mode
  // and name the engine; never looked up.
  auto rules = std::make_shared<commands::LiveAccessRules>(access_rules(app.config()));
  auto bridge = std::make_shared<CommandBridge>(app, table, rules);
  builder.commands(std::string(bridge_script()), CommandBridge::handler(bridge));
  return rules;
}

}  // namespace zv::app

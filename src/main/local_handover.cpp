#include "main/local_handover.hpp"

#include <nlohmann/json.hpp>

#include "common/build_settings.hpp"
#include "common/url/percent_encode.hpp"
#include "common/utf8.hpp"
#include "local/local_start.hpp"
#include "local/runtime_stop.hpp"

namespace zv::app {

std::string start_failure_script(std::string_view message) {
  // Text that is not well-formed UTF-8 is repaired rather than refused: the
  // start page must always get its sentence.
  std::string literal = nlohmann::json(std::string(message))
                            .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return "window.zvFailed && window.zvFailed(" + literal + ")";
}

void show_start_failure(const shell::AppHandle& app, std::string_view message) {
  // The main window may be gone already: the user closed it while starting.
  if (!app.has_window(commands::main_window_label)) return;
  app.eval(std::string(commands::main_window_label), start_failure_script(message));
}

std::string engine_stopped_page(const shell::AppHandle& app, std::string_view message) {
  return app.packed_url("/starting.html") + "#stopped=" +
         url::percent_encode(utf8_lossy(message), url::EncodeSet::Component);
}

namespace {

// The window's side of the start: both calls come from the start thread and
// reach the window only through the shell's hand-off to the main loop.
class WindowStartObserver final : public local::StartObserver {
 public:
  explicit WindowStartObserver(shell::AppHandle app) : app_(std::move(app)) {}

  void on_failed(const std::string& message) override { show_start_failure(app_, message); }

  void on_ready(const std::string& engine_url,
                std::shared_ptr<local::LocalRuntime> runtime) override {
    // Registered first, so that the exit steps stop it from now on.
    app_.manage(std::move(runtime));
    // The engine's pages may call commands before the window goes there.
    if (auto rules = app_.state<commands::LiveAccessRules>()) rules->engine_started(engine_url);
    if (app_.has_window(commands::main_window_label)) app_.navigate(std::string(commands::main_window_label), engine_url);
  }

 private:
  shell::AppHandle app_;
};

}  // namespace

void LocalStartControl::finished() {
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
  }
  changed_.notify_all();
}

void LocalStartControl::wait_until_finished() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return finished_; });
}

void run_local_start(const shell::AppHandle& app, const LocalStart& start) {
  auto control = app.state<LocalStartControl>();
  local::StartInputs inputs{
      .layout = start.layout,
      .local_data = start.local_data,
      .extra_environment = start.extra_engine_environment,
      .app_version = std::string(build::version),
      .verify_engine = nullptr,  // the engine that ships with this build
      .stop_requested = control ? &control->stop_requested : nullptr,
      // The start page speaks of a first-time set-up only when there is one.
      .on_setting_up =
          [app] {
            app.eval(std::string(commands::main_window_label),
                     "window.zvSettingUp && window.zvSettingUp()");
          },
      // The engine stays down for good: its address may now belong to anyone,
      // so its pages lose their commands, and the window says what happened
      // instead of showing the web view's connection error.
      .on_engine_down =
          [app](const std::string& why) {
            if (auto rules = app.state<commands::LiveAccessRules>()) rules->engine_stopped();
            if (app.has_window(commands::main_window_label))
              app.navigate(std::string(commands::main_window_label),
                           engine_stopped_page(app, why));
          },
  };
  WindowStartObserver observer(app);
  local::start_local_runtime(inputs, observer);
  if (control) control->finished();
}

void end_local_mode(const shell::AppHandle& app) {
  // A start still on its way is told to stop and stops what it started; if
  // it won the race and handed over a runtime, that is stopped below.
  if (auto control = app.state<LocalStartControl>()) {
    control->stop_requested = true;
    control->wait_until_finished();
  }
  if (auto runtime = app.state<local::LocalRuntime>()) local::stop_local_runtime(*runtime);
}

}  // namespace zv::app

#include "main/local_handover.hpp"

#include <chrono>
#include <cstdio>
#include <optional>

#include <nlohmann/json.hpp>

#include "common/build_settings.hpp"
#include "common/url/percent_encode.hpp"
#include "common/utf8.hpp"
#include "common/guarded.hpp"
#include "local_mode/local_mode.hpp"

namespace zv::app {

std::string start_failure_script(std::string_view message) {
  // Text that is not well-formed UTF-8 is repaired rather than refused: the
  // start page must always get its sentence.
  std::string literal = nlohmann::json(std::string(message))
                            .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return "window.zvFailed && window.zvFailed(" + literal + ")";
}

void show_start_failure(const shell::AppHandle& app, std::string_view message) {
  // Nothing happens when the main window is gone by then: the user closed
  // it while starting.
  app.eval(std::string(commands::main_window_label), start_failure_script(message));
}

std::string engine_stopped_page(const shell::AppHandle& app, std::string_view message) {
  return app.packed_url("/starting.html") + "#stopped=" +
         url::percent_encode(utf8_lossy(message), url::EncodeSet::Component);
}

namespace {

// How long the exit waits for a start that was told to stop. Its waits end
// at once on the request and what it stops is bounded (a set-up is killed
// and rolled back within a second or two, a running server gets its clean
// shutdown); this only keeps a fault from holding the exit for ever.
constexpr std::chrono::seconds start_stop_deadline{10};

// What the window shows of the start, kept until the main window exists: the
// start runs while the window is built.
class StartProgress {
 public:
  explicit StartProgress(shell::AppHandle app) : app_(std::move(app)) {}

  void setting_up() {
    update([](Reached& r) { r.setting_up = true; });
  }
  void failed(const std::string& message) {
    update([&](Reached& r) { r.failure = message; });
  }
  void ready(const std::string& engine_url) {
    update([&](Reached& r) { r.engine_url = engine_url; });
  }
  // Main thread, once the main window exists: everything reached so far.
  void window_ready() {
    auto locked = reached_.lock();
    locked->window_ready = true;
    // The version, where a person asked for it on the telephone finds it.
    app_.eval(std::string(commands::main_window_label),
              "window.zvVersion && window.zvVersion(" +
                  nlohmann::json(std::string(build::version)).dump() + ")");
    show(*locked);
  }

 private:
  struct Reached {
    bool window_ready = false;
    bool setting_up = false;
    std::optional<std::string> failure;
    std::optional<std::string> engine_url;
  };
  // Records the step; once the window exists it is shown at once. Steps are
  // posted to the main loop under the lock (posting only queues), so the
  // window sees them in the order they came.
  template <class Fn>
  void update(Fn&& fn) {
    auto locked = reached_.lock();
    fn(*locked);
    if (!locked->window_ready) return;
    Reached step;
    fn(step);
    show(step);
  }
  void show(const Reached& reached) const {
    const std::string label(commands::main_window_label);
    if (reached.setting_up) app_.eval(label, "window.zvSettingUp && window.zvSettingUp()");
    if (reached.failure) app_.eval(label, start_failure_script(*reached.failure));
    if (reached.engine_url) app_.navigate(label, *reached.engine_url);
  }

  shell::AppHandle app_;
  Guarded<Reached> reached_;
};

// The window's side of the start: both calls come from the start's task and
// reach the window only through the shell's hand-off to the main loop.
class WindowStartObserver final : public local::StartObserver {
 public:
  WindowStartObserver(shell::AppHandle app, std::shared_ptr<commands::LiveAccessRules> rules,
                      std::shared_ptr<StartProgress> progress)
      : app_(std::move(app)), rules_(std::move(rules)), progress_(std::move(progress)) {}

  void on_failed(const std::string& message) override { progress_->failed(message); }

  void on_ready(const std::string& engine_url,
                std::shared_ptr<local::LocalRuntime> runtime) override {
    // Registered first, so that the sync finds the engine from now on.
    app_.manage(std::move(runtime));
    // The engine's pages may call commands before the window goes there.
    if (rules_) rules_->engine_started(engine_url);
    progress_->ready(engine_url);
  }

 private:
  shell::AppHandle app_;
  std::shared_ptr<commands::LiveAccessRules> rules_;
  std::shared_ptr<StartProgress> progress_;
};

}  // namespace

Status begin_local_mode(const shell::AppHandle& app, LocalStart start) {
  auto mode = std::make_shared<local::LocalMode>();
  auto progress = std::make_shared<StartProgress>(app);
  if (!app.manage(mode) || !app.manage(progress))
    return fail("The local runtime was started already.");
  local::StartInputs inputs{
      .layout = std::move(start.layout),
      .local_data = std::move(start.local_data),
      .extra_environment = std::move(start.extra_engine_environment),
      .app_version = std::string(build::version),
      .verify_engine = nullptr,  // the engine that ships with this build
      .stop = {},                // the start's own task gives its token
      // The start page speaks of a first-time set-up only when there is one.
      .on_setting_up = [progress] { progress->setting_up(); },
      .app_data = [] {
        auto folder = local::app_data_dir();
        return folder ? *folder : std::filesystem::path();
      }(),
      .on_database_failed = {},
      // After a restore made while the books could not start: the program
      // starts again on the restored books, through the normal exit.
      .restart_program =
          [app] {
            if (auto ended = end_local_mode(app); !ended)
              std::fprintf(stderr, "zentavo: before the restart: %s\n", ended.error().c_str());
            app.release_single_instance();
            app.restart();
          },
      // The engine stays down for good: its address may now belong to anyone,
      // so its pages lose their commands, and the window says what happened
      // instead of showing the web view's connection error.
      .on_engine_down =
          [app, rules = start.rules](const std::string& why) {
            if (rules) rules->engine_stopped();
            app.navigate(std::string(commands::main_window_label), engine_stopped_page(app, why));
          },
  };
  return mode->start(std::move(inputs),
                     std::make_shared<WindowStartObserver>(app, start.rules, progress));
}

void main_window_ready(const shell::AppHandle& app) {
  if (auto progress = app.state<StartProgress>()) progress->window_ready();
}

Status end_local_mode(const shell::AppHandle& app) {
  // A start still on its way is told to stop and stops what it started; a
  // runtime it handed over is stopped after it.
  if (auto mode = app.state<local::LocalMode>()) return mode->stop(start_stop_deadline);
  return {};
}

}  // namespace zv::app

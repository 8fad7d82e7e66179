#include "updates/update_service.hpp"

#include <cstdio>

#include "platform/fs/folders.hpp"
#include "platform/shell/dialogs.hpp"

namespace zv::updates {

namespace {

// The dialogs and the restart of the window shell. Once the program is
// exiting nothing is shown (a question counts as "Later").
class ShellUi final : public CheckUi {
 public:
  ShellUi(shell::AppHandle app, const std::atomic<bool>& exiting,
          const std::function<void(const Message&)>& observe)
      : app_(std::move(app)), exiting_(exiting), observe_(observe) {}

  bool ask(const Message& message, std::string_view yes, std::string_view no) override {
    if (exiting_) return false;
    if (observe_) observe_(message);
    return shell::ask(app_, dialog(message), std::string(yes), std::string(no));
  }
  void show(const Message& message) override {
    if (exiting_) return;
    if (observe_) observe_(message);
    shell::show_message(app_, dialog(message));
  }
  // The exit steps stop the local runtime before the new instance starts.
  void restart() override { app_.restart(); }

 private:
  static shell::MessageDialog dialog(const Message& message) {
    return {.title = message.title,
            .text = message.text,
            .kind = message.error ? shell::MessageKind::Error : shell::MessageKind::Info};
  }
  shell::AppHandle app_;
  const std::atomic<bool>& exiting_;
  const std::function<void(const Message&)>& observe_;
};

}  // namespace

std::shared_ptr<UpdateService> UpdateService::create(shell::AppHandle app, ServiceConfig config,
                                                     SystemLimits limits) {
  return std::shared_ptr<UpdateService>(
      new UpdateService(std::move(app), std::move(config), limits));
}

UpdateService::UpdateService(shell::AppHandle app, ServiceConfig config, SystemLimits limits)
    : app_(std::move(app)),
      config_(std::move(config)),
      platform_(platform::executable_dir().value_or(std::filesystem::path()),
                threads_->stop_requested(), limits),
      updater_(config_.updater, platform_) {}

void UpdateService::check_interactively() {
  // Each thread holds the service, which it uses to the end.
  threads_->start([self = shared_from_this()] {
    ShellUi ui(self->app_, self->threads_->stop_requested(), self->config_.observe_dialog);
    run_interactive_check(self->updater_, ui, self->config_.updater.current_version);
  });
}

void UpdateService::start_check_thread() {
  if (thread_started_.exchange(true)) return;
  threads_->start([self = shared_from_this()] {
    ShellUi ui(self->app_, self->threads_->stop_requested(), self->config_.observe_dialog);
    run_check_loop(*self->threads_, check_period, [&self, &ui] {
      run_background_check(self->updater_, ui, [&self](std::string_view line) {
        // A check cut off by the exit did not fail: nothing to say.
        if (self->threads_->stop_requested()) return;
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
      });
    });
  });
}

void UpdateService::stop() { (void)threads_->stop_and_wait(std::chrono::seconds(3)); }

Status add_update_commands(commands::CommandTable& table, std::shared_ptr<UpdateService> service) {
  return table.add({"check_for_updates", commands::Runs::MainThread,
                    [service](const commands::Arguments&) -> commands::Outcome {
                      service->check_interactively();
                      return commands::Json(nullptr);
                    }});
}

void start_update_check_thread(const shell::AppHandle& app) {
  if (auto service = app.state<UpdateService>()) service->start_check_thread();
}

}  // namespace zv::updates

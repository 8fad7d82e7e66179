#include "updates/update_service.hpp"

#include <cstdio>
#include <mutex>

#include "platform/fs/folders.hpp"
#include "platform/shell/dialogs.hpp"
#include "updates/update_texts.hpp"
#include "updates/update_threads.hpp"

namespace zv::updates {

namespace {

// The dialogs, the progress window and the restart of the window shell, for
// one check. A stop request closes the check's dialog (a question counts as
// "Later") and nothing more is shown.
class ShellUi final : public CheckUi {
 public:
  ShellUi(shell::AppHandle app, std::stop_token stop,
          const std::function<void(const Message&)>& observe)
      : app_(std::move(app)), stop_(std::move(stop)), observe_(observe) {}

  bool ask(const Message& message, std::string_view yes, std::string_view no) override {
    if (stop_.stop_requested()) return false;
    if (observe_) observe_(message);
    return shell::ask(app_, dialog(message), std::string(yes), std::string(no), stop_);
  }
  void show(const Message& message) override {
    if (stop_.stop_requested()) return;
    if (observe_) observe_(message);
    shell::show_message(app_, dialog(message), stop_);
  }
  void offer_cancel(std::function<void()> cancel) override { cancel_ = std::move(cancel); }
  void progress(std::string_view version, const InstallProgress& progress) override {
    if (!window_) window_ = shell::ProgressWindow::open(app_, std::string(progress_title), cancel_);
    // Only the download can be cancelled; an install that runs goes on.
    const bool downloading = progress.stage == InstallStage::Downloading;
    if (downloading != cancellable_) window_->cancellable(cancellable_ = downloading);
    std::optional<double> fraction;
    if (progress.stage == InstallStage::Downloading && progress.total > 0)
      fraction = static_cast<double>(progress.done) / static_cast<double>(progress.total);
    window_->update(progress_line(version, progress.stage), fraction);
  }
  void end_progress() override {
    window_.reset();
    cancellable_ = false;
  }
  // The exit steps stop the local runtime before the new instance starts.
  // Where the installer starts the new release itself once this program has
  // ended, the program only closes.
  void restart() override {
    if (installer_starts_program())
      app_.exit();
    else
      app_.restart();
  }

 private:
  static shell::MessageDialog dialog(const Message& message) {
    return {.title = message.title,
            .text = message.text,
            .kind = message.error ? shell::MessageKind::Error : shell::MessageKind::Info,
            .take_focus = !message.unasked};
  }
  shell::AppHandle app_;
  std::stop_token stop_;
  const std::function<void(const Message&)>& observe_;
  std::unique_ptr<shell::ProgressWindow> window_;
  std::function<void()> cancel_;
  bool cancellable_ = false;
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
      platform_(platform::executable_dir().value_or(std::filesystem::path()), limits),
      updater_(config_.updater, platform_) {}

// The tasks use this service to their end; they are stopped and joined here
// at the latest (the exit step has normally done so already).
UpdateService::~UpdateService() { stop(); }

Status UpdateService::check_interactively() {
  return tasks_.start("interactive update check", [this](std::stop_token stop) {
    ShellUi ui(app_, stop, config_.observe_dialog);
    run_interactive_check(updater_, ui, installs_, stop, config_.updater.current_version);
  });
}

void UpdateService::start_check_thread() {
  if (thread_started_.exchange(true)) return;
  auto started = tasks_.start("update-check thread", [this](std::stop_token stop) {
    ShellUi ui(app_, stop, config_.observe_dialog);
    run_check_loop(stop, check_period, [&] {
      run_background_check(updater_, ui, installs_, stop, [](std::string_view line) {
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
      });
    });
  });
  // Without a thread there is no automatic check; say so as a failed check.
  if (!started) {
    std::string line = skipped_line(started.error());
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
}

void UpdateService::stop() {
  if (auto stopped = tasks_.stop_and_join(stop_deadline); !stopped)
    std::fprintf(stderr, "zentavo: update checks: %s\n", stopped.error().c_str());
}

Status add_update_commands(commands::CommandTable& table, std::shared_ptr<UpdateService> service) {
  return table.add({"check_for_updates", commands::Runs::MainThread,
                    [service](const commands::Arguments&) -> commands::Outcome {
                      // Refused only while closing or when no thread can be
                      // made: the page hears why.
                      if (auto started = service->check_interactively(); !started)
                        return fail(started.error());
                      return commands::Json(nullptr);
                    }});
}

void start_update_check_thread(const shell::AppHandle& app) {
  if (auto service = app.state<UpdateService>()) service->start_check_thread();
}

}  // namespace zv::updates

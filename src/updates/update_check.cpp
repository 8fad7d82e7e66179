#include "updates/update_check.hpp"

#include <memory>
#include <mutex>

#include "updates/update_texts.hpp"

namespace zv::updates {

namespace {

// Forwards the updater's progress to the window, dropping reports that
// would not change what it shows (a download reports every few kilobytes).
class ProgressFilter {
 public:
  ProgressFilter(CheckUi& ui, std::string_view version) : ui_(ui), version_(version) {}

  void operator()(const InstallProgress& progress) {
    const int percent =
        progress.total > 0 ? static_cast<int>(progress.done * 100 / progress.total) : -1;
    if (shown_ && progress.stage == last_.stage && percent == percent_) return;
    shown_ = true;
    last_ = progress;
    percent_ = percent;
    ui_.progress(version_, progress);
  }

 private:
  CheckUi& ui_;
  std::string_view version_;
  bool shown_ = false;
  InstallProgress last_;
  int percent_ = -1;
};

// The owner's "Cancel" stops the download; once the download is done it
// does nothing, so an installer that runs is never left half-watched.
struct DownloadCancel {
  std::stop_source source;  // the exit requests it too
  std::mutex mutex;
  bool past_download = false;  // under mutex

  void request() {
    std::lock_guard lock(mutex);
    if (!past_download) source.request_stop();
  }
  void close() {
    std::lock_guard lock(mutex);
    past_download = true;
  }
};

// The owner chose to install: one install at a time, its progress shown
// until the restart, and its failure said.
CheckResult install(Updater& updater, CheckUi& ui, InstallGate& installs, std::stop_token stop,
                    const Release& release) {
  if (!installs.enter()) {
    ui.show({std::string(install_title), already_installing_message(), false});
    return CheckResult::NotInstalled;
  }
  // The owner may cancel the download; the exit stops it as well.
  auto cancel = std::make_shared<DownloadCancel>();
  std::stop_callback exiting(stop, [cancel] { cancel->source.request_stop(); });
  ui.offer_cancel([cancel] { cancel->request(); });
  ProgressFilter filter(ui, release.version);
  filter({InstallStage::Downloading});
  auto installed = updater.download_and_install(
      release, cancel->source.get_token(), [&filter, &cancel](const InstallProgress& progress) {
        if (progress.stage != InstallStage::Downloading) cancel->close();
        filter(progress);
      });
  if (installed) {
    // The progress window stays until the exit closes every window, and no
    // second install starts while the program restarts.
    ui.restart();
    return CheckResult::Offered;
  }
  ui.end_progress();
  installs.leave();
  // Cut off by the exit, or cancelled by the owner: nothing failed that the
  // owner must hear of.
  if (!cancel->source.stop_requested())
    ui.show({std::string(install_title), not_installed_message(release.version, installed.error()),
             true});
  return CheckResult::NotInstalled;
}

}  // namespace

Result<CheckResult> run_update_check(Updater& updater, CheckUi& ui, InstallGate& installs,
                                     std::stop_token stop, bool unasked) {
  auto release = updater.check(stop);
  if (!release) return fail(release.error());
  if (!release->has_value()) return CheckResult::NoUpdate;

  const Release& offered = **release;
  Message question{std::string(offer_title), offer_message(offered.version, offered.notes), false,
                   unasked};
  if (stop.stop_requested() || !ui.ask(question, install_button, later_button))
    return CheckResult::Offered;
  if (stop.stop_requested()) return CheckResult::Offered;
  return install(updater, ui, installs, stop, offered);
}

void run_interactive_check(Updater& updater, CheckUi& ui, InstallGate& installs,
                           std::stop_token stop, std::string_view current_version) {
  if (updater.updated_by_package_manager()) {
    ui.show({std::string(check_title), package_manager_message()});
    return;
  }
  auto result = run_update_check(updater, ui, installs, stop, /*unasked=*/false);
  // A check cut off by the exit did not fail: nothing to say.
  if (stop.stop_requested()) return;
  if (!result)
    ui.show({std::string(check_title), could_not_check_message(result.error()), true});
  else if (*result == CheckResult::NoUpdate)
    ui.show({std::string(check_title), latest_version_message(current_version)});
}

void run_background_check(Updater& updater, CheckUi& ui, InstallGate& installs,
                          std::stop_token stop,
                          const std::function<void(std::string_view)>& error_output) {
  if (updater.updated_by_package_manager()) return;  // nothing to check or say
  auto result = run_update_check(updater, ui, installs, stop, /*unasked=*/true);
  if (!result && !stop.stop_requested()) error_output(skipped_line(result.error()));
}

}  // namespace zv::updates

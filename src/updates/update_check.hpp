#pragma once
// One update check and its two callers: the interactive check behind
// check_for_updates and the check the update-check thread repeats. The flow
// reaches the network, the dialogs and the restart only through the two
// small interfaces below, so it runs in tests without either.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "updates/manifest.hpp"

namespace zv::updates {

// A release newer than the running program.
struct Release {
  std::string version;
  std::string notes;
  Installer installer;
};

// Where an install has got to, for its progress window.
enum class InstallStage { Downloading, Verifying, Installing };
struct InstallProgress {
  InstallStage stage = InstallStage::Downloading;
  std::uint64_t done = 0;   // bytes downloaded so far
  std::uint64_t total = 0;  // the download's size; 0 while unknown
  bool operator==(const InstallProgress&) const = default;
};
using ProgressSink = std::function<void(const InstallProgress&)>;

// The updater service. Both calls block the calling thread until done or
// until the stop token is set, whichever comes first; they may be made from
// several threads at once.
class Updater {
 public:
  virtual ~Updater() = default;
  // The newer release the manifest names, or nothing when it names none.
  virtual Result<std::optional<Release>> check(std::stop_token stop) = 0;
  // Downloads the installer, verifies its signature and runs it in passive
  // mode; success once the installer has finished. Each stage it reaches is
  // told to `progress`.
  virtual Status download_and_install(const Release& release, std::stop_token stop,
                                      const ProgressSink& progress) = 0;
  // True when this installation is kept up to date by the system's package
  // manager (installed from the Debian package): it must not update itself.
  virtual bool updated_by_package_manager() const { return false; }
};

struct Message {
  std::string title;
  std::string text;
  bool error = false;
  // Shown by itself (the update-check thread's offer): it must not take the
  // keyboard from the page, where a sale may be going on.
  bool unasked = false;
};

// What the shop owner sees; ask and show block until answered or until the
// check is stopped (a question then counts as "Later").
class CheckUi {
 public:
  virtual ~CheckUi() = default;
  // True for the first button.
  virtual bool ask(const Message& message, std::string_view yes, std::string_view no) = 0;
  virtual void show(const Message& message) = 0;
  // The install's progress window: opened by the first call, updated by the
  // next ones, closed by end_progress (or by the restart's exit).
  virtual void progress(std::string_view version, const InstallProgress& progress) = 0;
  virtual void end_progress() = 0;
  // Before the first progress: what the window's "Cancel" does while the
  // installer downloads (it cannot stop an install once it runs). May be
  // called from the main thread, after the install has ended.
  virtual void offer_cancel(std::function<void()> cancel) { (void)cancel; }
  // Asks for the restart through the normal exit; returns at once.
  virtual void restart() = 0;
};

// One install at a time in this program: a second "Install and restart"
// while one runs is told so and installs nothing.
class InstallGate {
 public:
  // True when the caller may install; it then calls leave() when done.
  bool enter() { return !busy_.exchange(true); }
  void leave() { busy_ = false; }

 private:
  std::atomic<bool> busy_{false};
};

enum class CheckResult {
  NoUpdate,
  // A newer release was offered and the owner chose "Later" (after "Install
  // and restart" the program restarts instead).
  Offered,
  // The owner chose "Install and restart" and was shown why it did not
  // happen (the install failed, or another install was under way).
  NotInstalled,
};

// Asks the updater, offers a newer release and, on "Install and restart",
// installs it with its progress shown and restarts. Once the owner has
// chosen to install, a failure is shown in a dialog with its reason and the
// result is NotInstalled: the owner has seen it, so it is no failure value
// for the caller to report again. A check stopped by the exit shows nothing
// more.
Result<CheckResult> run_update_check(Updater& updater, CheckUi& ui, InstallGate& installs,
                                     std::stop_token stop, bool unasked);

// The check the page asks for: failures and "nothing newer" are shown.
void run_interactive_check(Updater& updater, CheckUi& ui, InstallGate& installs,
                           std::stop_token stop, std::string_view current_version);

// The update-check thread's check: a failure before the owner's choice is
// one line on the error output and nothing is shown; its offer does not
// take the keyboard.
void run_background_check(Updater& updater, CheckUi& ui, InstallGate& installs,
                          std::stop_token stop,
                          const std::function<void(std::string_view)>& error_output);

}  // namespace zv::updates

#pragma once
// One update check and its two callers: the interactive check behind
// check_for_updates and the check the update-check thread repeats. The flow
// reaches the network, the dialogs and the restart only through the two
// small interfaces below, so it runs in tests without either.

#include <functional>
#include <optional>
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

// The updater service. Both calls block the calling thread; they may be
// made from several threads at once.
class Updater {
 public:
  virtual ~Updater() = default;
  // The newer release the manifest names, or nothing when it names none.
  virtual Result<std::optional<Release>> check() = 0;
  // Downloads the installer, verifies its signature and runs it in passive
  // mode; success once the installer has finished.
  virtual Status download_and_install(const Release& release) = 0;
  // True when this installation is kept up to date by the system's package
  // manager (installed from the Debian package): it must not update itself.
  virtual bool updated_by_package_manager() const { return false; }
};

struct Message {
  std::string title;
  std::string text;
  bool error = false;
};

// What the shop owner sees; every call blocks until answered.
class CheckUi {
 public:
  virtual ~CheckUi() = default;
  // True for the first button.
  virtual bool ask(const Message& message, std::string_view yes, std::string_view no) = 0;
  virtual void show(const Message& message) = 0;
  // Asks for the restart through the normal exit; returns at once.
  virtual void restart() = 0;
};

enum class CheckResult {
  NoUpdate,
  // A newer release was offered and the owner chose "Later" (after "Install
  // and restart" the program restarts instead).
  Offered,
};

// Asks the updater, offers a newer release and, on "Install and restart",
// installs it and restarts.
Result<CheckResult> run_update_check(Updater& updater, CheckUi& ui);

// The check the page asks for: failures and "nothing newer" are shown.
void run_interactive_check(Updater& updater, CheckUi& ui, std::string_view current_version);

// The update-check thread's check: a failure is one line on the error output
// and nothing is shown.
void run_background_check(Updater& updater, CheckUi& ui,
                          const std::function<void(std::string_view)>& error_output);

}  // namespace zv::updates

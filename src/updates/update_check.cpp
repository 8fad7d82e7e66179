#include "updates/update_check.hpp"

#include "updates/update_texts.hpp"

namespace zv::updates {

Result<CheckResult> run_update_check(Updater& updater, CheckUi& ui) {
  auto release = updater.check();
  if (!release) return fail(release.error());
  if (!release->has_value()) return CheckResult::NoUpdate;

  const Release& offered = **release;
  Message question{std::string(offer_title), offer_message(offered.version, offered.notes)};
  if (!ui.ask(question, install_button, later_button)) return CheckResult::Offered;

  if (auto installed = updater.download_and_install(offered); !installed)
    return fail(installed.error());
  ui.restart();
  return CheckResult::Offered;
}

void run_interactive_check(Updater& updater, CheckUi& ui, std::string_view current_version) {
  if (updater.updated_by_package_manager()) {
    ui.show({std::string(check_title), package_manager_message()});
    return;
  }
  auto result = run_update_check(updater, ui);
  if (!result)
    ui.show({std::string(check_title), could_not_check_message(result.error()), true});
  else if (*result == CheckResult::NoUpdate)
    ui.show({std::string(check_title), latest_version_message(current_version)});
}

void run_background_check(Updater& updater, CheckUi& ui,
                          const std::function<void(std::string_view)>& error_output) {
  if (updater.updated_by_package_manager()) return;  // nothing to check or say
  if (auto result = run_update_check(updater, ui); !result)
    error_output(skipped_line(result.error()));
}

}  // namespace zv::updates

#include "updates/update_texts.hpp"

#include "common/text.hpp"

namespace zv::updates {

std::string offer_message(std::string_view version, std::string_view notes) {
  std::string text = "Zentavo " + std::string(version) + " is ready to install.";
  if (std::string_view trimmed = trim(notes); !trimmed.empty())
    text += "\n\n" + std::string(trimmed);
  return text + "\n\nZentavo will restart. Finish the sale you are on first.";
}

std::string could_not_check_message(std::string_view error) {
  return "Zentavo could not check for updates just now. Check the internet and try again.\n\n(" +
         std::string(error) + ")";
}

std::string package_manager_message() {
  return "This copy of Zentavo was installed with the system's package manager, which also "
         "brings its updates: install them there (for example with Software Updater or apt).";
}

std::string latest_version_message(std::string_view current_version) {
  return "Zentavo " + std::string(current_version) + " is the latest version.";
}

std::string skipped_line(std::string_view error) {
  return "update check skipped: " + std::string(error) + "\n";
}

}  // namespace zv::updates

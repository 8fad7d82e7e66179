/*
 * Turns versions, release notes and error texts into the finished strings that the dialogs, the
 * progress window and the error output show. Each function builds a new string from its arguments
 * and keeps no state, so calls need no order. Only the release notes are shortened, on their way
 * through shown_notes into the offer; error texts are inserted whole.
 */
#include "updates/update_texts.hpp"

#include "common/text.hpp"

namespace zv::updates {

namespace {

// The length of the longest prefix of text, at most limit bytes, that ends
// on a UTF-8 character's boundary.
std::size_t boundary_at_most(std::string_view text, std::size_t limit) {
  // Also keeps text[end] below in range.
  if (limit >= text.size()) return text.size();
  // A cut inside a character drops all of it: if a three-byte one starts at 1998, a limit of 2000
  // steps back to 1998.
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return end;
}

}  // namespace

std::string shown_notes(std::string_view notes) {
  notes = trim(notes);
  std::size_t end = boundary_at_most(notes, notes_shown_bytes);
  std::size_t lines = 1;
  for (std::size_t i = 0; i < end; ++i) {
    // The 30th line break raises lines to 31, so the cut falls just before it and 30 lines remain.
    if (notes[i] == '\n' && ++lines > notes_shown_lines) {
      end = i;
      break;
    }
  }
  if (end == notes.size()) return std::string(notes);
  // The second trim removes blank lines left at the cut; the mark comes on top of the byte limit.
  return std::string(trim(notes.substr(0, end))) + " …";
}

std::string offer_message(std::string_view version, std::string_view notes) {
  std::string text = "Zentavo " + std::string(version) + " is ready to install.";
  if (std::string shown = shown_notes(notes); !shown.empty()) text += "\n\n" + shown;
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

std::string not_installed_message(std::string_view version, std::string_view error) {
  return "Zentavo " + std::string(version) +
         " could not be installed. Zentavo goes on as it was.\n\n(" + std::string(error) + ")";
}

std::string already_installing_message() {
  return "An update of Zentavo is already being installed. Zentavo will restart when it is done.";
}

std::string progress_line(std::string_view version, InstallStage stage) {
  switch (stage) {
    case InstallStage::Downloading:
      return "Downloading Zentavo " + std::string(version) + "…";
    case InstallStage::Verifying:
      return "Checking the download…";
    case InstallStage::Installing:
      break;
  }
  return "Installing Zentavo " + std::string(version) + ". Zentavo will restart when it is done.";
}

// The callers write this with fwrite as it is, so the line break must be included.
std::string skipped_line(std::string_view error) {
  return "update check skipped: " + std::string(error) + "\n";
}

}  // namespace zv::updates

#pragma once
// Every text the shop owner sees of an update check.

#include <cstddef>
#include <string>
#include <string_view>

#include "updates/update_check.hpp"

namespace zv::updates {

inline constexpr std::string_view offer_title = "Update available";
inline constexpr std::string_view install_button = "Install and restart";
inline constexpr std::string_view later_button = "Later";
inline constexpr std::string_view check_title = "Check for Updates";
inline constexpr std::string_view install_title = "Install Update";

// How much of the release notes the question shows: a dialog's label lays
// out its whole text on the main thread, and long notes would freeze the
// window for as long.
inline constexpr std::size_t notes_shown_bytes = 2000;
inline constexpr std::size_t notes_shown_lines = 30;

// The question for a newer release: its version, the notes trimmed at both
// ends (left out when nothing remains, cut short with "…" when long), and
// the restart warning.
std::string offer_message(std::string_view version, std::string_view notes);

// The notes as the question shows them: at most notes_shown_lines lines and
// notes_shown_bytes bytes, cut at a character's boundary.
std::string shown_notes(std::string_view notes);

// The interactive check could not finish; error is the failure's text.
std::string could_not_check_message(std::string_view error);

// The interactive check found nothing newer than the running version.
std::string latest_version_message(std::string_view current_version);

// An installation the system's package manager keeps up to date.
std::string package_manager_message();

// The owner chose to install and the install failed; error says why.
std::string not_installed_message(std::string_view version, std::string_view error);

// A second "Install and restart" while an install is under way.
std::string already_installing_message();

// The progress window's title and the line for each stage.
inline constexpr std::string_view progress_title = "Installing Update";
std::string progress_line(std::string_view version, InstallStage stage);

// The line the update-check thread writes to the error output on failure,
// with its line end.
std::string skipped_line(std::string_view error);

}  // namespace zv::updates

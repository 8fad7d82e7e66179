#pragma once
// Every text the shop owner sees of an update check.

#include <string>
#include <string_view>

namespace zv::updates {

inline constexpr std::string_view offer_title = "Update available";
inline constexpr std::string_view install_button = "Install and restart";
inline constexpr std::string_view later_button = "Later";
inline constexpr std::string_view check_title = "Check for Updates";

// The question for a newer release: its version, the notes trimmed at both
// ends (left out when nothing remains), and the restart warning.
std::string offer_message(std::string_view version, std::string_view notes);

// The interactive check could not finish; error is the failure's text.
std::string could_not_check_message(std::string_view error);

// The interactive check found nothing newer than the running version.
std::string latest_version_message(std::string_view current_version);

// An installation the system's package manager keeps up to date.
std::string package_manager_message();

// The line the update-check thread writes to the error output on failure,
// with its line end.
std::string skipped_line(std::string_view error);

}  // namespace zv::updates

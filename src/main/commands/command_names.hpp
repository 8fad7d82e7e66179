#pragma once
// The thirteen commands a page may call, and the permissions the
// configuration declares for them.

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace zv::commands {

inline constexpr std::array<std::string_view, 13> command_names = {
    "check_for_updates", "choose_mode",   "desktop_mode",        "list_printers",
    "print_pdf",         "print_raw",     "render_document",     "tally_detect",
    "tally_import",      "tally_import_cancel", "tally_sync_start", "tally_sync_status",
    "tally_sync_stop",
};

// "allow-" and "deny-" followed by the command name with hyphens for
// underscores, for every command in the order above.
std::vector<std::string> declared_permissions();
// The permissions the one capability grants: the thirteen "allow-" ones.
std::vector<std::string> granted_permissions();

}  // namespace zv::commands

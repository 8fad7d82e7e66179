#pragma once
// The owner's choice of backup folder, kept as "backup-folder.json" in the
// application-data folder; without it backups go to "backups" there.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zv::backup {

inline constexpr std::string_view folder_setting_name = "backup-folder.json";

std::string folder_setting_text(const std::filesystem::path& folder);
// The chosen folder; nothing when the text is not a setting with an absolute folder.
std::optional<std::filesystem::path> parse_folder_setting(std::string_view text);

std::filesystem::path default_backup_folder(const std::filesystem::path& app_data);

// A folder's name as UTF-8 and back, whatever the system's own code page: the
// page and the setting speak UTF-8, and a folder named in Hindi on a USB
// stick must come back the same on Windows.
std::string folder_utf8(const std::filesystem::path& folder);
std::filesystem::path folder_from_utf8(std::string_view text);

}  // namespace zv::backup

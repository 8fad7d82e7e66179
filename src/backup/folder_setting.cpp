#include "backup/folder_setting.hpp"

#include <nlohmann/json.hpp>

namespace zv::backup {

// The setting holds UTF-8 whatever the system's own code page (a folder
// named in Hindi on a USB stick reads back the same on Windows).
std::string folder_setting_text(const std::filesystem::path& folder) {
  const std::u8string name = folder.u8string();
  return nlohmann::json({{"folder", std::string(name.begin(), name.end())}})
             .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
         "\n";
}

std::optional<std::filesystem::path> parse_folder_setting(std::string_view text) {
  const auto json = nlohmann::json::parse(text, nullptr, false);
  if (!json.is_object() || !json.contains("folder") || !json["folder"].is_string())
    return std::nullopt;
  const auto& text_name = json["folder"].get_ref<const std::string&>();
  std::filesystem::path folder(std::u8string(text_name.begin(), text_name.end()));
  if (!folder.is_absolute()) return std::nullopt;
  return folder;
}

std::filesystem::path default_backup_folder(const std::filesystem::path& app_data) {
  return app_data / "backups";
}

}  // namespace zv::backup

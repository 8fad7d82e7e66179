/*
 * Turns the chosen backup folder into a one-field JSON text and back, and gives the fallback
 * folder. Both directions use the same UTF-8 pair, so a path survives the round trip.
 */
#include "backup/folder_setting.hpp"

#include <nlohmann/json.hpp>

namespace zv::backup {

std::string folder_utf8(const std::filesystem::path& folder) {
  const std::u8string name = folder.u8string();
  return std::string(name.begin(), name.end());
}

std::filesystem::path folder_from_utf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string folder_setting_text(const std::filesystem::path& folder) {
  return nlohmann::json({{"folder", folder_utf8(folder)}})
             .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
         "\n";
}

std::optional<std::filesystem::path> parse_folder_setting(std::string_view text) {
  const auto json = nlohmann::json::parse(text, nullptr, false);
  // A failed parse yields a discarded value, not an exception, and that is no object; the type is
  // tested first because get_ref throws on a mismatch.
  if (!json.is_object() || !json.contains("folder") || !json["folder"].is_string())
    return std::nullopt;
  const auto folder = folder_from_utf8(json["folder"].get_ref<const std::string&>());
  if (!folder.is_absolute()) return std::nullopt;
  return folder;
}

std::filesystem::path default_backup_folder(const std::filesystem::path& app_data) {
  return app_data / "backups";
}

}  // namespace zv::backup

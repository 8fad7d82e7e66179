/*
 * Turns the engine's JSON upgrade report into a sentence for the user, or into nothing when no
 * failure can be told. The function that reads the file first filters by how the wait ended and by
 * the report's age, then hands the text to the parsing one. Unreadable or malformed reports give
 * no message rather than an error.
 */
#include "local/upgrade_report.hpp"

#include <nlohmann/json.hpp>

#include "platform/fs/file.hpp"

namespace zv::local {

std::optional<std::string> upgrade_report_message(std::string_view report_text) {
  // With exceptions off, malformed text comes back as a discarded value, which the next check
  // turns into no message.
  const auto report = nlohmann::json::parse(report_text, nullptr, /*allow_exceptions=*/false);
  if (report.is_discarded() || !report.is_object()) return std::nullopt;
  const auto failed = report.find("failed");
  if (failed == report.end() || !failed->is_boolean() || !failed->get<bool>()) return std::nullopt;

  auto text_member = [&report](const char* name, const char* otherwise) {
    const auto member = report.find(name);
    return member != report.end() && member->is_string() ? member->get<std::string>()
                                                         : std::string(otherwise);
  };
  const std::string error = text_member("error", "unknown error");
  const auto restored = report.find("restored");
  // A missing or non-boolean "restored" falls through to the backup sentence, so the data is
  // called unchanged only on an explicit true.
  if (restored != report.end() && restored->is_boolean() && restored->get<bool>())
    return "This update could not change your database (" + error +
           "). Nothing was lost: your data is exactly as it was before the update. Please "
           "reinstall the previous version and tell us.";
  return "This update could not change your database (" + error +
         "). A complete backup was taken first: " + text_member("backup", "");
}

std::optional<std::string> upgrade_failure_message(platform::ReadyWait outcome,
                                                   const std::filesystem::path& local_data,
                                                   std::filesystem::file_time_type start_time) {
  if (outcome != platform::ReadyWait::Exited) return std::nullopt;
  const auto path = local_data / "files" / "upgrade-report.json";
  std::error_code error;
  // The overload with an error code makes a missing report an ordinary case instead of an
  // exception.
  const auto written = std::filesystem::last_write_time(path, error);
  if (error) return std::nullopt;
  // Equal times count as fresh.
  if (written < start_time) return std::nullopt;
  auto text = platform::read_text_file(path);
  if (!text) return std::nullopt;
  return upgrade_report_message(*text);
}

}  // namespace zv::local

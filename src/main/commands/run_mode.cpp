/*
 * Turns run modes into words and back, and keeps one word on disk. Writing uses to_string and
 * reading uses parse_run_mode, so the two lists must agree or a stored mode reads back as none.
 * Nothing is cached, so each read looks at the file again.
 */
#include "main/commands/run_mode.hpp"

#include "common/text.hpp"
#include "common/utf8.hpp"
#include "platform/fs/file.hpp"

namespace zv::app {

std::string_view to_string(RunMode mode) {
  switch (mode) {
    case RunMode::Cloud: return "cloud";
    case RunMode::Local: return "local";
    case RunMode::Copy: return "copy";
  }
  // Reached only by a value outside the enumerators.
  return "cloud";
}

std::optional<RunMode> parse_run_mode(std::string_view word) {
  if (word == "cloud") return RunMode::Cloud;
  if (word == "local") return RunMode::Local;
  if (word == "copy") return RunMode::Copy;
  return std::nullopt;
}

std::filesystem::path mode_file_path(const std::filesystem::path& app_data) {
  return app_data / "mode";
}

std::optional<RunMode> read_run_mode(const char* zentavo_local,
                                     const std::filesystem::path& app_data) {
  // "1" gives Local without touching the file; "", "2" and "10" all fall through to it.
  if (zentavo_local != nullptr && std::string_view(zentavo_local).size() == 1) {
    if (zentavo_local[0] == '1') return RunMode::Local;
    if (zentavo_local[0] == '0') return RunMode::Cloud;
  }
  auto text = platform::read_text_file(mode_file_path(app_data));
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  return parse_run_mode(trim(*text));
}

Status write_run_mode(const std::filesystem::path& app_data, RunMode mode) {
  // The folder comes first, since the file is written inside it.
  if (auto folder = platform::create_private_folder_path(app_data); !folder) return folder;
  // Replaced whole, so a crash never leaves a mode file that is neither.
  if (auto written = platform::write_file_atomic(mode_file_path(app_data), to_string(mode)); !written)
    return fail(written.error());
  return {};
}

}  // namespace zv::app

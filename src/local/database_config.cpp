/*
 * Builds the private server's option file from its settings and picks the port back out of such a
 * text. Both directions work on strings alone, so reading and writing the file is left to the
 * caller. The reader relies on the writer's form: "port=" at the very start of a line.
 */
#include "local/database_config.hpp"

#include <algorithm>

#include "common/text.hpp"

namespace zv::local {

std::string cnf_path_value(const std::filesystem::path& path) {
  std::string text = path.string();
  // In an option file a backslash starts an escape: the "\t" in "C:\temp" would be read as a tab.
  std::replace(text.begin(), text.end(), '\\', '/');
  return "\"" + text + "\"";
}

std::string mariadb_cnf_text(const ServerSettings& settings) {
  std::string text;
  auto line = [&text](std::string_view content) { text.append(content).append("\n"); };
  line("[mariadbd]");
  line("basedir=" + cnf_path_value(settings.basedir));
  line("datadir=" + cnf_path_value(settings.datadir));
  line("port=" + std::to_string(settings.port));
  line("bind-address=127.0.0.1");
  line("skip-name-resolve");
  line("log-error=" + cnf_path_value(settings.log_error));
  line("pid-file=" + cnf_path_value(settings.pid_file));
  line("character-set-server=utf8mb4");
  line("collation-server=utf8mb4_general_ci");
  line("sql_mode=\"\"");
  line("innodb_buffer_pool_size=128M");
  if (!settings.tmpdir.empty()) line("tmpdir=" + cnf_path_value(settings.tmpdir));
  // These still fall under "[mariadbd]", as no other section header comes before them.
  for (const auto& extra : settings.platform_lines) line(extra);
  return text;
}

std::string port_text_from_cnf(std::string_view cnf_text) {
  while (!cnf_text.empty()) {
    const auto end = cnf_text.find('\n');
    std::string_view line = cnf_text.substr(0, end);
    // A last line without a line feed leaves nothing over, which ends the loop.
    cnf_text = end == std::string_view::npos ? std::string_view() : cnf_text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.starts_with("port=")) continue;
    std::string_view value = trim(line.substr(5));
    while (!value.empty() && value.front() == '"') value.remove_prefix(1);
    while (!value.empty() && value.back() == '"') value.remove_suffix(1);
    // Not checked to be a number: "port=abc" gives "abc".
    return std::string(value);
  }
  return {};
}

}  // namespace zv::local

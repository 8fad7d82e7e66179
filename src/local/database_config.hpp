#pragma once
// mariadb.cnf, the private server's configuration, as text: written on every
// start and read back (for its port) when a server of an earlier run is left.

#include <cstdint>
#include <filesystem>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

namespace zv::local {

struct ServerSettings {
  std::filesystem::path basedir;
  std::filesystem::path datadir;
  std::uint16_t port = 0;
  std::filesystem::path log_error;
  std::filesystem::path pid_file;
  // The server's own folder for temporary tables and sort files; none: the
  // system's temporary folder. Books' rows pass through it, and in a folder
  // shared with other servers a file was seen to vanish from under a query.
  std::filesystem::path tmpdir;
  // Lines this platform's server needs after the common ones (see
  // platform_server_lines), each without its line feed.
  std::vector<std::string> platform_lines;
};

// A path as the file writes it: every backslash turned into a forward slash,
// in double quotes.
std::string cnf_path_value(const std::filesystem::path& path);

// The whole file: the "[mariadbd]" section with its twelve lines (and
// "tmpdir" when there is one), then the platform's own lines; every line
// ends with a line feed.
std::string mariadb_cnf_text(const ServerSettings& settings);

// The server and its set-up tool make their files with modes of their own
// (0660) whatever the process's umask: these variables make every file and
// folder of the books the user's alone.
inline const std::vector<std::pair<std::string, std::string>>& private_files_environment() {
  static const std::vector<std::pair<std::string, std::string>> variables = {
      {"UMASK", "0600"}, {"UMASK_DIR", "0700"}};
  return variables;
}

// The port text of a left-over file: the first line starting with "port=",
// after it, trimmed, with double quotes stripped from both ends; the empty
// text when there is no such line.
std::string port_text_from_cnf(std::string_view cnf_text);

}  // namespace zv::local

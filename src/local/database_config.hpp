#pragma once
// mariadb.cnf, the private server's configuration, as text: written on every
// start and read back (for its port) when a server of an earlier run is left.

#include <cstdint>
#include <filesystem>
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
  // Lines this platform's server needs after the common ones (see
  // platform_server_lines), each without its line feed.
  std::vector<std::string> platform_lines;
};

// A path as the file writes it: every backslash turned into a forward slash,
// in double quotes.
std::string cnf_path_value(const std::filesystem::path& path);

// The whole file: the "[mariadbd]" section with its twelve lines, then the
// platform's own lines; every line ends with a line feed.
std::string mariadb_cnf_text(const ServerSettings& settings);

// The port text of a left-over file: the first line starting with "port=",
// after it, trimmed, with double quotes stripped from both ends; the empty
// text when there is no such line.
std::string port_text_from_cnf(std::string_view cnf_text);

}  // namespace zv::local

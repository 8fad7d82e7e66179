#pragma once
// How the MariaDB programs that ship with the program are driven where they
// differ from the plain description: the set-up tool that makes a new
// database folder, and the lines the server's configuration needs.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "platform/fs/unique_fd.hpp"
#include "platform/process/child_process.hpp"

namespace zv::local {

// Lines mariadb.cnf needs after the common ones, for a server working in
// datadir. The message says why the server's socket has no place.
Result<std::vector<std::string>> platform_server_lines(const std::filesystem::path& datadir);

// Where a server working in datadir puts its socket, whatever the folder's
// length: a short name of its own in a folder that is the user's alone,
// made when missing. Platforms whose server needs no socket never ask.
Result<std::filesystem::path> server_socket_path(const std::filesystem::path& datadir);

// Starts "mariadb-install-db" to make a new database folder, with its
// standard output and standard error going to the two descriptors and root
// getting root_password. The message is the system's error text when the
// tool cannot be started. The private folder for its temporary tables must
// outlive the tool.
Result<platform::ChildProcess> start_install_tool(const std::filesystem::path& mariadb_dir,
                                                  const std::filesystem::path& datadir,
                                                  std::string_view root_password,
                                                  const std::filesystem::path& private_tmp,
                                                  const platform::UniqueFd& output,
                                                  const platform::UniqueFd& errors);

}  // namespace zv::local

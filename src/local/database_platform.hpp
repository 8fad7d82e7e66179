#pragma once
// What differs between platforms in running the private MariaDB server.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "platform/fs/unique_fd.hpp"
#include "platform/process/child_process.hpp"

namespace zv::local {

// Lines mariadb.cnf needs on this platform after the common ones.
std::vector<std::string> platform_server_lines(const std::filesystem::path& local_data);

// Runs "mariadb-install-db" to make a new database folder, with its standard
// output and standard error going to the two descriptors, root getting
// root_password, and waits for it. The message is the system's error text
// when the tool cannot be started or waited for.
Result<platform::ExitStatus> run_install_tool(const std::filesystem::path& mariadb_dir,
                                              const std::filesystem::path& datadir,
                                              std::string_view root_password,
                                              const platform::UniqueFd& output,
                                              const platform::UniqueFd& errors);

}  // namespace zv::local

#pragma once
// Where the local runtime lies in the installation and where the per-user
// data lives.

#include <filesystem>
#include <optional>
#include <string_view>

#include "common/result.hpp"

namespace zv::local {

// The four paths of an installed local runtime, all absolute.
struct RuntimeLayout {
  std::filesystem::path mariadb_dir;
  std::filesystem::path engine_exe;
  std::filesystem::path engine_app_dir;
  std::filesystem::path dashboard_dir;
};

// The runtime beside the program, or nothing when there is no installation
// folder or the engine or the database server is missing. The app and
// dashboard folders are not looked at: the engine meets that problem itself.
std::optional<RuntimeLayout> find_runtime_layout(
    const std::optional<std::filesystem::path>& install_dir);

// One rule for every MariaDB program: {base}/bin/{name}{executable suffix}.
std::filesystem::path mariadb_program(const std::filesystem::path& mariadb_dir,
                                      std::string_view name);

// ZENTAVO_APP_DATA when set, else the roaming data folder joined with the
// application identifier.
Result<std::filesystem::path> app_data_dir();

// ZENTAVO_LOCAL_DATA when set, else the application-data folder joined with "local".
std::filesystem::path local_data_dir(const std::filesystem::path& app_data);

}  // namespace zv::local

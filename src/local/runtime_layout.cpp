/*
 * Works out where the installed runtime and the user's data lie, from the installation folder, the
 * environment and the platform's data folder. The layout is filled in whole, then returned only if
 * the engine and mariadbd can both be looked up. The local-data folder hangs off the path the
 * caller passes in, unless its own override is set.
 */
#include "local/runtime_layout.hpp"

#include <cstdlib>
#include <string>
#include <system_error>

#include "common/build_settings.hpp"
#include "platform/fs/folders.hpp"

namespace zv::local {

namespace {
// A failed lookup counts as absent, and so does a dangling link, because status follows links. It
// does not check the file type, so a folder of that name passes too.
bool metadata_readable(const std::filesystem::path& path) {
  std::error_code error;
  auto status = std::filesystem::status(path, error);
  return !error && std::filesystem::exists(status);
}
}  // namespace

std::optional<RuntimeLayout> find_runtime_layout(
    const std::optional<std::filesystem::path>& install_dir) {
  if (!install_dir) return std::nullopt;
  const auto runtime = *install_dir / "local-runtime";
  RuntimeLayout layout{
      .mariadb_dir = runtime / "mariadb",
      .engine_exe = runtime / (std::string("engine/zentavo-engine") + platform::executable_suffix),
      .engine_app_dir = runtime / "engine/app",
      .dashboard_dir = runtime / "dashboard",
  };
  if (!metadata_readable(layout.engine_exe)) return std::nullopt;
  if (!metadata_readable(mariadb_program(layout.mariadb_dir, "mariadbd"))) return std::nullopt;
  return layout;
}

std::filesystem::path mariadb_program(const std::filesystem::path& mariadb_dir,
                                      std::string_view name) {
  return mariadb_dir / "bin" / (std::string(name) + platform::executable_suffix);
}

namespace {
// An override set to the empty text would scatter the user's files into
// whatever the working folder is; it counts as not set.
std::optional<std::filesystem::path> folder_override(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] == '\0') return std::nullopt;
  return std::filesystem::path(value);
}
}  // namespace

Result<std::filesystem::path> app_data_dir() {
  // The override is used as it stands; the identifier is joined only to the roaming folder.
  if (auto value = folder_override("ZENTAVO_APP_DATA")) return *value;
  auto roaming = platform::roaming_data_dir();
  if (!roaming) return fail(roaming.error());
  return *roaming / std::string(build::identifier);
}

std::filesystem::path local_data_dir(const std::filesystem::path& app_data) {
  if (auto value = folder_override("ZENTAVO_LOCAL_DATA")) return *value;
  return app_data / "local";
}

}  // namespace zv::local

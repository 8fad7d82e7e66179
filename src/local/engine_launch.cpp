/*
 * Gathers folders, ports, secrets and per-start values into a plain description of the engine's
 * launch, without starting anything, and builds the loopback address for a port.
 */
#include "local/engine_launch.hpp"

namespace zv::local {

EngineLaunch make_engine_launch(const RuntimeLayout& layout,
                                const std::filesystem::path& local_data, EnginePorts ports,
                                const SecretPairs& secrets, std::string_view app_version,
                                long parent_pid, const EnvironmentPairs& extra) {
  // Every value is text, so port 3307 is passed as "3307". DB_PASSWORD is read from the same
  // secret that set_up_database hands to the first-start script, so both places must keep using
  // one entry.
  EnvironmentPairs environment = {
      {"ZENTAVO_MODE", "local"},
      {"NODE_ENV", "local"},
      {"PORT", std::to_string(ports.engine)},
      {"DB_HOST", "127.0.0.1"},
      {"DB_PORT", std::to_string(ports.database)},
      {"DB_USER", "engine"},
      {"DB_PASSWORD", secret_value(secrets, "DB_PASSWORD")},
      {"DB_NAME", "zentavo"},
      {"ACCESS_TOKEN_SECRET", secret_value(secrets, "ACCESS_TOKEN_SECRET")},
      {"JWT_SECRET", secret_value(secrets, "JWT_SECRET")},
      {"REFRESH_TOKEN_SECRET", secret_value(secrets, "REFRESH_TOKEN_SECRET")},
      {"COOKIE_DOMAIN", ""},
      {"DISABLE_RECURRING", "1"},
      {"ZENTAVO_APP_ROOT", layout.engine_app_dir.string()},
      {"ZENTAVO_DASHBOARD_DIR", layout.dashboard_dir.string()},
      {"ZENTAVO_DATA_DIR", (local_data / "files").string()},
      {"ZENTAVO_APP_VERSION", std::string(app_version)},
      {"ZENTAVO_PARENT_PID", std::to_string(parent_pid)},
  };
  // The extra pairs follow the eighteen fixed ones, which makes twenty when two are given. Nothing
  // here looks for duplicates: a name already in the list would appear twice.
  environment.insert(environment.end(), extra.begin(), extra.end());
  return EngineLaunch{
      .program = layout.engine_exe,
      .working_dir = local_data,
      .environment = std::move(environment),
      .log_file = local_data / "engine.log",
  };
}

std::string engine_address(std::uint16_t port) {
  return "http://127.0.0.1:" + std::to_string(port) + "/";
}

}  // namespace zv::local

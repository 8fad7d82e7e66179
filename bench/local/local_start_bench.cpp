// Prints how long local mode takes to become ready, for a first start (a
// fresh local-data folder) and a warm start (the same folder again), split
// into the program's own steps and the waits on MariaDB and the engine, so
// the program's share is visible beside MariaDB's. Medians of several runs.
//
//   local_start_bench [runs]     (default 5; uses the build's stage)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "local/database_platform.hpp"
#include "local/database_server.hpp"
#include "local/engine_integrity.hpp"
#include "local/engine_launch.hpp"
#include "local/engine_process.hpp"
#include "local/runtime_layout.hpp"
#include "local/secrets.hpp"
#include "local/setup_sql.hpp"
#include "platform/fs/file.hpp"
#include "platform/net/loopback.hpp"
#include "platform/process/current_process.hpp"
#include "../../tests/support/temp_dir.hpp"

namespace {

using namespace zv;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

using Phases = std::map<std::string, double>;

// One start, phase by phase, as the start sequence runs them; then the stop.
bool one_start(const local::RuntimeLayout& layout, const std::filesystem::path& local_data,
               Phases& phases) {
  auto t = Clock::now();
  if (!local::verify_engine_file(layout.engine_exe)) return false;
  phases["1 integrity check"] = ms_since(t);

  t = Clock::now();
  std::filesystem::create_directories(local_data / "files");
  auto secrets = local::load_or_create_secrets(local_data);
  if (!secrets) return false;
  phases["2 secrets"] = ms_since(t);

  // The set-up of a first start, step by step as start_database runs it, so
  // the tool's time and the server's are told apart.
  const bool first = !std::filesystem::exists(local_data / "database/mysql");
  const std::string root_password = local::secret_value(*secrets, "DB_ROOT_PASSWORD");
  if (first) {
    t = Clock::now();
    auto log = platform::open_for_output(local_data / "install.log");
    auto tool = local::run_install_tool(layout.mariadb_dir, local_data / "database",
                                        root_password, *log, *log);
    if (!tool || !tool->success()) {
      std::fprintf(stderr, "set-up tool failed:\n%s\n",
                   test::read_file(local_data / "install.log").c_str());
      return false;
    }
    phases["3 database set-up tool"] = ms_since(t);
  }

  t = Clock::now();
  auto database = local::start_database(layout, local_data, *secrets);
  if (!database) {
    std::fprintf(stderr, "database: %s\n", database.error().c_str());
    return false;
  }
  phases["4 server ready"] = ms_since(t);

  if (first) {
    t = Clock::now();
    auto script = local::run_setup_sql(
        layout.mariadb_dir, database->port, root_password,
        local::first_start_script(root_password, local::secret_value(*secrets, "DB_PASSWORD")));
    if (!script) {
      std::fprintf(stderr, "first-start script: %s\n", script.error().c_str());
      return false;
    }
    phases["5 first-start script"] = ms_since(t);
  }

  t = Clock::now();
  auto port = platform::free_local_port();
  auto launch = local::make_engine_launch(layout, local_data, {*port, database->port}, *secrets,
                                          "0.5.77", platform::current_process_id(), {});
  auto engine = local::spawn_engine(launch, false);
  const bool ready = engine && platform::wait_until_listening(*port, 600, *engine) ==
                                   platform::ReadyWait::Ready;
  phases["6 engine ready"] = ms_since(t);

  t = Clock::now();
  if (engine) {
    (void)engine->terminate();
    (void)engine->wait();
  }
  local::stop_database_server(layout.mariadb_dir, database->port,
                              local::secret_value(*secrets, "DB_ROOT_PASSWORD"), database->server);
  phases["7 stop (not part of ready)"] = ms_since(t);
  return ready;
}

void print(const char* title, const std::vector<Phases>& runs) {
  std::printf("%s (median of %zu)\n", title, runs.size());
  double total = 0;
  for (const auto& [name, ignored] : runs.front()) {
    if (!runs.back().contains(name)) continue;
    std::vector<double> values;
    for (const auto& run : runs) values.push_back(run.at(name));
    std::sort(values.begin(), values.end());
    const double median = values[values.size() / 2];
    if (name.find("stop") == std::string::npos) total += median;
    std::printf("  %-40s %9.1f ms\n", name.c_str(), median);
  }
  std::printf("  %-40s %9.1f ms\n", "time to ready (sum of medians 1-6)", total);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  auto layout = local::find_runtime_layout(std::filesystem::path(ZV_STAGE_DIR));
  if (!layout) {
    std::fprintf(stderr, "no local runtime in %s\n", ZV_STAGE_DIR);
    return 1;
  }
  std::vector<Phases> first, warm;
  for (int i = 0; i < runs; ++i) {
    test::TempDir user, data;
    test::ScopedEnv config("XDG_CONFIG_HOME", (user / "config").c_str());
    Phases cold_phases, warm_phases;
    if (!one_start(*layout, data / "local", cold_phases) ||
        !one_start(*layout, data / "local", warm_phases)) {
      std::fprintf(stderr, "a start failed; see the logs in the local-data folder\n");
      return 1;
    }
    first.push_back(cold_phases);
    warm.push_back(warm_phases);
  }
  print("first start", first);
  print("warm start", warm);
  return 0;
}

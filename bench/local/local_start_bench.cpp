// Prints how long local mode takes to become ready, for a first start (a
// fresh local-data folder) and a warm start (the same folder again): the
// whole local start as the start thread runs it, the time the database
// server and the engine took from their start until they listened, and the
// program's own share (the whole less those two, and less the set-up tool
// and script on a first start). The stop is timed too. Medians of several
// runs.
//
//   local_start_bench [runs]     (default 5; uses the build's stage)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "../../tests/support/temp_dir.hpp"
#include "local/local_start.hpp"
#include "local/runtime_layout.hpp"
#include "local/runtime_stop.hpp"

namespace {

using namespace zv;
using Clock = std::chrono::steady_clock;

double ms(Clock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

using Phases = std::map<std::string, double>;

bool one_start(const local::RuntimeLayout& layout, const std::filesystem::path& local_data,
               Phases& phases) {
  local::StartTimings timings;
  const local::StartInputs inputs{
      .layout = layout,
      .local_data = local_data,
      .app_version = "0.5.77",
      .timings = &timings,
  };
  const auto started = Clock::now();
  auto runtime = local::run_local_start(inputs);
  const auto whole = Clock::now() - started;
  if (!runtime) {
    std::fprintf(stderr, "the start failed: %s\n", runtime.error().c_str());
    return false;
  }
  const auto stop_started = Clock::now();
  local::stop_local_runtime(**runtime);
  phases["stop (not part of ready)"] = ms(Clock::now() - stop_started);

  phases["a whole local start"] = ms(whole);
  phases["b database set-up tool"] = ms(timings.install_tool);
  phases["c first-start script"] = ms(timings.setup_script);
  phases["d server: start to ready"] = ms(timings.server_to_ready);
  phases["e engine: start to ready"] = ms(timings.engine_to_ready);
  phases["f program's own share"] =
      ms(whole - timings.install_tool - timings.setup_script - timings.server_to_ready -
         timings.engine_to_ready);
  return true;
}

void print(const char* title, const std::vector<Phases>& runs) {
  std::printf("%s (median of %zu)\n", title, runs.size());
  for (const auto& [name, ignored] : runs.front()) {
    std::vector<double> values;
    for (const auto& run : runs) values.push_back(run.at(name));
    std::sort(values.begin(), values.end());
    std::printf("  %-40s %9.1f ms\n", name.c_str() + (name[1] == ' ' ? 2 : 0),
                values[values.size() / 2]);
  }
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
  std::printf("goal: the program's own share of a warm start at most 100 ms\n");
  return 0;
}

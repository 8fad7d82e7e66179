/*
 * Each trial starts a child that saves the settings repeatedly, ends it after a random 0 to 15 ms
 * and reads the file back. The port serves as a version mark: neighbouring trials use separate
 * port ranges, so the port found tells this child's save from the version before it. A bad file is
 * counted and the trials go on, while a child that can't run or reports a failed save ends them.
 */
#include "stress/sync_save_trial.hpp"

#include <chrono>
#include <random>
#include <system_error>
#include <thread>

#include "common/build_settings.hpp"
#include "platform/fs/file.hpp"
#include "platform/process/child_process.hpp"
#include "tally/sync_settings.hpp"

namespace zv::stress {

namespace {

constexpr std::string_view server = "https://books.example.com/api";
constexpr int saves_per_child = 199;  // the saving child's ports: base .. base + 198
constexpr int bases = 300;            // port ranges in turn, so ports stay below 65536

// Trial 0 gets ports 2 to 200, trial 1 gets 202 to 400 and trial 299 gets 59802 to 60000; trial
// 300 starts at 2 again. Port 1 stays free for the first save.
int base_of(int trial) { return 2 + (trial % bases) * 200; }

}  // namespace

Result<SyncSaveFigures> run_sync_save_trials(const SyncSaveTrialOptions& options) {
  const std::string token = std::string(build::sync_token_prefix) + "Crash1";
  // Gives the first child an old version to replace, so a kill before its first save still leaves
  // a complete file.
  if (auto first = tally::save_sync_settings(options.folder, {token, std::string(server), 1});
      !first)
    return fail(first.error());
  const auto file = options.folder / std::string(tally::sync_settings_name);
  const auto temporary = options.folder / std::string(tally::sync_settings_temporary_name);

  std::mt19937 random(options.seed);
  // Long enough for a child to start and finish many saves, short enough
  // that most kills land in the middle of its run.
  std::uniform_int_distribution<int> moment_us(0, 15000);
  SyncSaveFigures figures;
  int previous = 1;
  auto fault = [&](int trial, const std::string& what) {
    if (figures.faults.size() < 10)
      figures.faults.push_back("trial " + std::to_string(trial) + ": " + what);
  };

  for (int trial = 0; trial < options.trials; ++trial) {
    const int base = base_of(trial);
    platform::SpawnOptions spawn;
    spawn.program = options.saver;
    spawn.arguments = {options.folder.string(), token, std::to_string(base)};
    auto child = platform::ChildProcess::spawn(spawn);
    if (!child) return fail("the saving child could not start: " + child.error());
    std::this_thread::sleep_for(std::chrono::microseconds(moment_us(random)));
    (void)child->terminate();  // fails only when it already ended
    auto status = child->wait_for(std::chrono::seconds(30));
    if (!status) return fail(status.error());
    if (!*status) return fail("a killed saving child did not end within 30 s");
    if ((*status)->code == 2) return fail("a save failed in trial " + std::to_string(trial));
    ++figures.trials;

    std::error_code ignored;
    if (std::filesystem::exists(temporary, ignored)) ++figures.killed_mid_save;
    auto text = platform::read_text_file(file);
    if (!text) {
      ++figures.unreadable_files;
      fault(trial, text.error());
      // previous stays as it was, so the next trial is compared with the last good version.
      continue;
    }
    auto config = tally::parse_sync_settings(*text);
    const int port = config ? config->port : -1;
    const bool ours = port >= base && port < base + saves_per_child;  // this child's save
    // A port equal to previous is right too: the child was ended before it replaced the file.
    if (!config || config->token != token || config->server != server ||
        (port != previous && !ours)) {
      ++figures.half_files;
      fault(trial, "the file holds " + *text);
      continue;
    }
    if (ours) {
      ++figures.rounds_replaced;
      // Relies on the child counting its ports up from base: with base 202, port 205 means 4
      // saves.
      figures.saves_completed += port - base + 1;
    }
    previous = port;
  }
  return figures;
}

}  // namespace zv::stress

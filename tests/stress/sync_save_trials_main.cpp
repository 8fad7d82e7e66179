// Reliability trial: the Tally sync settings saved by a child that is killed
// at random moments, again and again; the file must always be one complete
// version. Prints figures.
//
//   zv-sync-save-trials SAVER [--trials N] [--seed S]
//
// SAVER is the program that saves the settings until it is killed. The
// trial works in a fresh folder with a protection key of its own.

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>

#include "stress/sync_save_trial.hpp"
#include "support/temp_dir.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: zv-sync-save-trials SAVER [--trials N] [--seed S]\n");
    return 2;
  }
  zv::stress::SyncSaveTrialOptions options;
  options.saver = argv[1];
  options.trials = 1000;
  options.seed = std::random_device{}();
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string_view name = argv[i];
    const unsigned long value = std::strtoul(argv[i + 1], nullptr, 10);
    if (name == "--trials") options.trials = static_cast<int>(value);
    else if (name == "--seed") options.seed = static_cast<unsigned>(value);
    else {
      std::fprintf(stderr, "unknown option %s\n", argv[i]);
      return 2;
    }
  }

  zv::test::PrivateUser user;  // a protection key of the trial's own
  zv::test::TempDir folder;
  options.folder = folder.path();
  auto figures = zv::stress::run_sync_save_trials(options);
  if (!figures) {
    std::printf("the trial could not run: %s\n1 failed\n", figures.error().c_str());
    return 1;
  }
  for (const auto& fault : figures->faults) std::printf("%s\n", fault.c_str());
  std::printf("seed %u\n", options.seed);
  std::printf("trials %d, kills that landed mid-save (the temporary file left) %d\n",
              figures->trials, figures->killed_mid_save);
  std::printf("saves completed %ld, kills after which the file held a new version %d\n",
              figures->saves_completed, figures->rounds_replaced);
  std::printf("half files found %d, unreadable files %d\n", figures->half_files,
              figures->unreadable_files);
  const bool ok = figures->half_files == 0 && figures->unreadable_files == 0 &&
                  figures->trials == options.trials;
  std::printf("%d passed, %d failed\n", ok ? 1 : 0, ok ? 0 : 1);
  return ok ? 0 : 1;
}

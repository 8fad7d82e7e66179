#pragma once
// Interrupted saves of the Tally sync settings: a child saves the settings
// again and again and is killed at a random moment, after which the file
// must be one complete version, the old one or one the child wrote. The
// integration tests and the trial program both run it.

#include <filesystem>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace zv::stress {

struct SyncSaveTrialOptions {
  std::filesystem::path folder;  // where the settings file lives
  std::filesystem::path saver;   // the program that saves until killed
  int trials = 0;
  unsigned seed = 0;
};

struct SyncSaveFigures {
  int trials = 0;
  int killed_mid_save = 0;     // kills that left the temporary file: mid-save
  int rounds_replaced = 0;     // kills after which the file held a new version
  long saves_completed = 0;    // saves the killed children finished, all told
  int half_files = 0;          // files read whole but not one complete version
  int unreadable_files = 0;    // files missing or not readable
  std::vector<std::string> faults;  // what was wrong, for the first few
};

// Runs the trials; a failure value only when the trial itself cannot run (a
// child that cannot start, a save that reports failure).
Result<SyncSaveFigures> run_sync_save_trials(const SyncSaveTrialOptions& options);

}  // namespace zv::stress

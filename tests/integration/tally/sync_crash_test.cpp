// The settings file survives a saving process killed at any moment: it is
// always one complete version, the old one or a new one.

#include <gtest/gtest.h>

#include <random>

#include "stress/sync_save_trial.hpp"
#include "support/temp_dir.hpp"

namespace zv::tally {
namespace {

TEST(TallySyncSettingsCrash, AKilledSaveLeavesTheOldOrANewCompleteFile) {
  test::PrivateUser user;
  test::TempDir folder;
  const unsigned seed = std::random_device{}();
  auto figures = stress::run_sync_save_trials(
      {.folder = folder.path(), .saver = ZV_SYNC_SAVE_CHILD, .trials = 300, .seed = seed});
  ASSERT_TRUE(figures) << figures.error();
  for (const auto& fault : figures->faults) ADD_FAILURE() << fault << " (seed " << seed << ")";
  EXPECT_EQ(figures->half_files, 0);
  EXPECT_EQ(figures->unreadable_files, 0);
  EXPECT_EQ(figures->trials, 300);
  EXPECT_GT(figures->rounds_replaced, 0);  // the kills did land during saves
  std::printf("%d of 300 killed savers had replaced the file; %d were killed while saving\n",
              figures->rounds_replaced, figures->killed_mid_save);
}

}  // namespace
}  // namespace zv::tally

// Swapping two folders in one step on a real file system.

#include <gtest/gtest.h>

#include "platform/fs/exchange.hpp"
#include "support/temp_dir.hpp"

namespace zv::platform {
namespace {

TEST(ExchangeFolders, TheTwoNamesSwapTheirFoldersWithEverythingInThem) {
  test::TempDir place;
  place.write("installed/zentavo", "old");
  place.write("installed/local-runtime/engine", "old engine");
  place.write(".new/zentavo", "new");
  auto swapped = exchange_folders(place / ".new", place / "installed");
  ASSERT_TRUE(swapped) << swapped.error();
  // ext4 and tmpfs both swap in one step; a file system that cannot would
  // have left everything as it was.
  ASSERT_EQ(*swapped, Exchange::done);
  EXPECT_EQ(test::read_file(place / "installed/zentavo"), "new");
  EXPECT_FALSE(std::filesystem::exists(place / "installed/local-runtime"));
  EXPECT_EQ(test::read_file(place / ".new/zentavo"), "old");
  EXPECT_EQ(test::read_file(place / ".new/local-runtime/engine"), "old engine");
}

TEST(ExchangeFolders, AMissingFolderIsAFailureThatChangesNothing) {
  test::TempDir place;
  place.write("installed/zentavo", "old");
  auto swapped = exchange_folders(place / "missing", place / "installed");
  ASSERT_FALSE(swapped);
  EXPECT_EQ(swapped.error(), "No such file or directory");
  EXPECT_EQ(test::read_file(place / "installed/zentavo"), "old");
}

}  // namespace
}  // namespace zv::platform

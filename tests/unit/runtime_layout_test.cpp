#include "local/runtime_layout.hpp"

#include <gtest/gtest.h>

#include "../support/temp_dir.hpp"

namespace zv::local {
namespace {

using test::ScopedEnv;
using test::TempDir;

TEST(RuntimeLayout, NoInstallationFolderMeansNoRuntime) {
  EXPECT_FALSE(find_runtime_layout(std::nullopt));
}

TEST(RuntimeLayout, FoundWhenEngineAndServerExistWithoutLookingAtFolders) {
  TempDir install;
  install.write("local-runtime/engine/zentavo-engine", "engine");
  install.write("local-runtime/mariadb/bin/mariadbd", "server");
  auto layout = find_runtime_layout(install.path());
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->mariadb_dir, install / "local-runtime/mariadb");
  EXPECT_EQ(layout->engine_exe, install / "local-runtime/engine/zentavo-engine");
  // Neither folder exists: the engine meets that problem later.
  EXPECT_EQ(layout->engine_app_dir, install / "local-runtime/engine/app");
  EXPECT_EQ(layout->dashboard_dir, install / "local-runtime/dashboard");
}

TEST(RuntimeLayout, EachRequiredFileMissingMeansNoRuntime) {
  for (const char* present : {"local-runtime/engine/zentavo-engine",
                              "local-runtime/mariadb/bin/mariadbd"}) {
    TempDir install;
    install.write(present, "x");
    EXPECT_FALSE(find_runtime_layout(install.path())) << "only " << present;
  }
}

TEST(RuntimeLayout, DanglingLinkCountsAsMissing) {
  TempDir install;
  install.write("local-runtime/engine/zentavo-engine", "engine");
  std::filesystem::create_directories(install / "local-runtime/mariadb/bin");
  std::filesystem::create_symlink(install / "nowhere",
                                  install / "local-runtime/mariadb/bin/mariadbd");
  EXPECT_FALSE(find_runtime_layout(install.path()));
}

TEST(RuntimeLayout, MariadbProgramNames) {
  EXPECT_EQ(mariadb_program("/opt/z/mariadb", "mariadb-admin"), "/opt/z/mariadb/bin/mariadb-admin");
  EXPECT_EQ(mariadb_program("/opt/z/mariadb", "mariadbd"), "/opt/z/mariadb/bin/mariadbd");
}

TEST(DataFolders, DefaultsFollowTheUsersDataFolder) {
  ScopedEnv app("ZENTAVO_APP_DATA", nullptr);
  ScopedEnv local("ZENTAVO_LOCAL_DATA", nullptr);
  ScopedEnv xdg("XDG_DATA_HOME", "/home/shop/.data");
  auto dir = app_data_dir();
  ASSERT_TRUE(dir);
  EXPECT_EQ(*dir, "/home/shop/.data/com.velmorant.zentavo");
  EXPECT_EQ(local_data_dir(*dir), "/home/shop/.data/com.velmorant.zentavo/local");
}

TEST(DataFolders, WithoutXdgTheHomeFolderIsUsed) {
  ScopedEnv app("ZENTAVO_APP_DATA", nullptr);
  ScopedEnv xdg("XDG_DATA_HOME", nullptr);
  ScopedEnv home("HOME", "/home/shop");
  EXPECT_EQ(*app_data_dir(), "/home/shop/.local/share/com.velmorant.zentavo");
}

TEST(DataFolders, AppDataOverrideMovesTheDefaultLocalFolderWithIt) {
  ScopedEnv app("ZENTAVO_APP_DATA", "/srv/zapp");
  ScopedEnv local("ZENTAVO_LOCAL_DATA", nullptr);
  EXPECT_EQ(*app_data_dir(), "/srv/zapp");
  EXPECT_EQ(local_data_dir(*app_data_dir()), "/srv/zapp/local");
}

TEST(DataFolders, LocalDataOverrideLeavesTheAppDataFolderAlone) {
  ScopedEnv app("ZENTAVO_APP_DATA", "/srv/zapp");
  ScopedEnv local("ZENTAVO_LOCAL_DATA", "/mnt/books");
  EXPECT_EQ(*app_data_dir(), "/srv/zapp");
  EXPECT_EQ(local_data_dir(*app_data_dir()), "/mnt/books");
}

TEST(DataFolders, EmptyOverridesCountAsUnset) {
  ScopedEnv app("ZENTAVO_APP_DATA", "");
  ScopedEnv local("ZENTAVO_LOCAL_DATA", "");
  ScopedEnv xdg("XDG_DATA_HOME", "/d");
  EXPECT_EQ(*app_data_dir(), "/d/com.velmorant.zentavo");
  EXPECT_EQ(local_data_dir("/d/com.velmorant.zentavo"), "/d/com.velmorant.zentavo/local");
}

}  // namespace
}  // namespace zv::local

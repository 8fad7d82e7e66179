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

TEST(DataFolders, OverridesAndDefaults) {
  struct Case {
    const char* app_data;    // ZENTAVO_APP_DATA
    const char* local_data;  // ZENTAVO_LOCAL_DATA
    const char* xdg_data;    // XDG_DATA_HOME
    std::string expected_app, expected_local;
  };
  const Case cases[] = {
      // The user's data folder, and the local data inside the application's.
      {nullptr, nullptr, "/home/shop/.data", "/home/shop/.data/com.velmorant.zentavo",
       "/home/shop/.data/com.velmorant.zentavo/local"},
      // Without XDG_DATA_HOME, the home folder (HOME=/home/shop below).
      {nullptr, nullptr, nullptr, "/home/shop/.local/share/com.velmorant.zentavo",
       "/home/shop/.local/share/com.velmorant.zentavo/local"},
      // Moving the application's folder moves the default local folder with it.
      {"/srv/zapp", nullptr, "/d", "/srv/zapp", "/srv/zapp/local"},
      // Moving the local folder leaves the application's alone.
      {"/srv/zapp", "/mnt/books", "/d", "/srv/zapp", "/mnt/books"},
      // Empty overrides count as unset.
      {"", "", "/d", "/d/com.velmorant.zentavo", "/d/com.velmorant.zentavo/local"},
  };
  ScopedEnv home("HOME", "/home/shop");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected_app + " / " + c.expected_local);
    ScopedEnv app("ZENTAVO_APP_DATA", c.app_data);
    ScopedEnv local("ZENTAVO_LOCAL_DATA", c.local_data);
    ScopedEnv xdg("XDG_DATA_HOME", c.xdg_data);
    auto dir = app_data_dir();
    ASSERT_TRUE(dir);
    EXPECT_EQ(*dir, c.expected_app);
    EXPECT_EQ(local_data_dir(*dir), c.expected_local);
  }
}

}  // namespace
}  // namespace zv::local

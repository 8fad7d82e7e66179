// Writes of the user's data on a disk that is full: each fails with the
// system's reason, leaves what was there before exactly as it was and leaves
// no half file or temporary behind; once there is room again the same call
// succeeds. The disk is a small memory-backed file system (root only).

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "common/build_settings.hpp"
#include "local/secrets.hpp"
#include "platform/fs/file.hpp"
#include "platform/os_error.hpp"
#include "platform/protect/protect.hpp"
#include "support/small_disk.hpp"
#include "support/temp_dir.hpp"
#include "tally/sync_settings.hpp"

namespace zv {
namespace {

using test::SmallDisk;

constexpr std::size_t kDiskBytes = 256 * 1024;
constexpr std::string_view kNoRoom = "No space left on device";

std::unique_ptr<SmallDisk> small_disk(std::string& why) { return SmallDisk::mount(kDiskBytes, why); }

// The names in a folder, to see that nothing was left behind.
std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(FullDisk, AtomicWriteKeepsTheOldFileWhole) {
  std::string why;
  auto disk = small_disk(why);
  if (!disk) GTEST_SKIP() << why;
  const auto file = *disk / "settings";
  ASSERT_TRUE(platform::write_file_atomic(file, "the old content\n", 0600));
  disk->fill("filler");
  for (const std::string& text : {std::string("new"), std::string(64 * 1024, 'n')}) {
    auto written = platform::write_file_atomic(file, text, 0600);
    ASSERT_FALSE(written) << text.size() << " bytes were written to a full disk";
    EXPECT_NE(written.error().find(kNoRoom), std::string::npos) << written.error();
    // Callers decide on the code, not on the sentence.
    EXPECT_EQ(written.error().code(), ENOSPC);
    EXPECT_TRUE(platform::is_disk_full(written.error()));
    EXPECT_EQ(test::read_file(file), "the old content\n");
    EXPECT_EQ(names_in(disk->path()), (std::vector<std::string>{"filler", "settings"}));
  }
  std::filesystem::remove(*disk / "filler");
  ASSERT_TRUE(platform::write_file_atomic(file, "new", 0600));
  EXPECT_EQ(test::read_file(file), "new");
}

// The secrets file is written under a protection key made on first use: a
// full disk may strike either, and neither may be left half made (a key that
// is not whole would make every later secret unreadable).
TEST(FullDisk, SecretsAndTheirKeyAreMadeWholeOrNotAtAll) {
  std::string why;
  auto disk = small_disk(why);
  if (!disk) GTEST_SKIP() << why;
  test::ScopedEnv config("XDG_CONFIG_HOME", (*disk / "config").c_str());
  const auto local = *disk / "local";
  std::filesystem::create_directories(local);
  std::filesystem::create_directories(*disk / "config");
  const auto files_under = [](const std::filesystem::path& folder) {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
      if (!entry.is_directory()) files.push_back(entry.path().filename().string());
    return files;
  };

  // No room for the key.
  disk->fill("filler");
  auto secrets = local::load_or_create_secrets(local);
  ASSERT_FALSE(secrets);
  EXPECT_NE(secrets.error().find(kNoRoom), std::string::npos) << secrets.error();
  EXPECT_TRUE(files_under(local).empty());
  EXPECT_TRUE(files_under(*disk / "config").empty());

  // A key, but no room for the secrets.
  std::filesystem::remove(*disk / "filler");
  ASSERT_TRUE(platform::protect_for_user("make the key"));
  const auto keys = files_under(*disk / "config");
  ASSERT_EQ(keys, std::vector<std::string>{"protection.key"});
  disk->fill("filler");
  secrets = local::load_or_create_secrets(local);
  ASSERT_FALSE(secrets);
  EXPECT_NE(secrets.error().find(kNoRoom), std::string::npos) << secrets.error();
  EXPECT_TRUE(files_under(local).empty());
  EXPECT_EQ(files_under(*disk / "config"), keys);

  std::filesystem::remove(*disk / "filler");
  secrets = local::load_or_create_secrets(local);
  ASSERT_TRUE(secrets) << secrets.error();
  auto again = local::load_or_create_secrets(local);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, *secrets);
  EXPECT_EQ(names_in(local), std::vector<std::string>{"secrets.env"});
}

TEST(FullDisk, SyncSettingsSaveKeepsTheSavedSettings) {
  std::string why;
  auto disk = small_disk(why);
  if (!disk) GTEST_SKIP() << why;
  test::ScopedEnv config("XDG_CONFIG_HOME", (*disk / "config").c_str());
  const std::string token = std::string(build::sync_token_prefix) + "FullDisk1";
  ASSERT_TRUE(tally::save_sync_settings(disk->path(), {token, "https://books.example.com", 1}));
  const auto file = *disk / std::string(tally::sync_settings_name);
  const std::string saved = test::read_file(file);
  disk->fill("filler");

  auto written = tally::save_sync_settings(disk->path(), {token, "https://other.example.com", 2});
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().find(kNoRoom), std::string::npos) << written.error();
  EXPECT_EQ(test::read_file(file), saved);
  EXPECT_FALSE(std::filesystem::exists(*disk / std::string(tally::sync_settings_temporary_name)));

  std::filesystem::remove(*disk / "filler");
  ASSERT_TRUE(tally::save_sync_settings(disk->path(), {token, "https://other.example.com", 2}));
  auto read = tally::parse_sync_settings(test::read_file(file));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->port, 2);
}

}  // namespace
}  // namespace zv

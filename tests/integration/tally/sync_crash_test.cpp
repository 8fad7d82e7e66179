// The settings file survives a saving process killed at any moment: it is
// always one complete version, the old one or a new one.

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

#include "common/build_settings.hpp"
#include "platform/fs/file.hpp"
#include "platform/process/child_process.hpp"
#include "support/temp_dir.hpp"
#include "tally/sync_settings.hpp"

namespace zv::tally {
namespace {

TEST(TallySyncSettingsCrash, AKilledSaveLeavesTheOldOrANewCompleteFile) {
  test::PrivateUser user;
  test::TempDir folder;
  const std::string token = std::string(build::sync_token_prefix) + "Crash1";
  ASSERT_TRUE(save_sync_settings(folder.path(), {token, "https://books.example.com/api", 1}));
  const auto file = folder / std::string(sync_settings_name);

  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> moment_us(0, 15000);
  int previous = 1;
  int changed = 0;
  int mid_save = 0;  // rounds that left the temporary file: killed while saving
  constexpr int rounds = 300;
  for (int i = 0; i < rounds; ++i) {
    const int base = 2 + i * 200;
    platform::SpawnOptions options;
    options.program = ZV_SYNC_SAVE_CHILD;
    options.arguments = {folder.path().string(), token, std::to_string(base)};
    auto child = platform::ChildProcess::spawn(options);
    ASSERT_TRUE(child) << child.error();
    std::this_thread::sleep_for(std::chrono::microseconds(moment_us(random)));
    ASSERT_TRUE(child->terminate());
    auto status = child->wait();
    ASSERT_TRUE(status) << status.error();
    ASSERT_NE(status->code, 2) << "a save failed in round " << i;

    auto text = platform::read_text_file(file);
    ASSERT_TRUE(text) << "round " << i << ": " << text.error();
    auto config = parse_sync_settings(*text);
    ASSERT_TRUE(config) << "round " << i << ": " << *text;
    EXPECT_EQ(config->token, token);
    EXPECT_EQ(config->server, "https://books.example.com/api");
    const int port = config->port;
    ASSERT_TRUE(port == previous || (port >= base && port < base + 199))
        << "round " << i << ": port " << port << ", before " << previous;
    if (port != previous) ++changed;
    if (std::filesystem::exists(folder / std::string(sync_settings_temporary_name))) ++mid_save;
    previous = port;
  }
  std::printf("%d of %d killed savers had replaced the file; %d were killed while saving\n",
              changed, rounds, mid_save);
  EXPECT_GT(changed, 0);
}

}  // namespace
}  // namespace zv::tally

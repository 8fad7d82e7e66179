// A settings save whose last step, the flush of the folder's entries, fails
// after the new file is in place. This program stands in for such a disk:
// its own fsync fails for folders while asked to (the file's own flush
// still works), for every caller linked into it.

#include <errno.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>

#include "common/build_settings.hpp"
#include "support/temp_dir.hpp"
#include "tally/sync_commands.hpp"

namespace {
std::atomic<bool> fail_folder_flush{false};
std::atomic<int> folder_flushes{0};
}  // namespace

extern "C" int fsync(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    ++folder_flushes;
    if (fail_folder_flush) {
      errno = EIO;
      return -1;
    }
  }
  return static_cast<int>(::syscall(SYS_fsync, fd));
}

namespace zv::tally {
namespace {

using namespace std::chrono_literals;

const std::string token = std::string(build::sync_token_prefix) + "Key123";

struct FailingFolderFlush {
  FailingFolderFlush() {
    folder_flushes = 0;
    fail_folder_flush = true;
  }
  ~FailingFolderFlush() { fail_folder_flush = false; }
};

TEST(TallySyncSettingsFlush, TheNewFileInPlaceIsASaveThoughTheFolderFlushFailed) {
  test::PrivateUser user;
  test::TempDir folder;
  ASSERT_TRUE(save_sync_settings(folder.path(), SyncConfig{token, "https://a.example", 9001}));
  {
    FailingFolderFlush failing;
    auto saved = save_sync_settings(folder.path(), SyncConfig{token, "https://b.example", 9002});
    EXPECT_TRUE(saved) << saved.error();
    EXPECT_GE(folder_flushes, 2);  // the flush was tried again
  }
  auto on_disk = read_sync_settings(folder.path());
  ASSERT_TRUE(on_disk) << on_disk.error();
  EXPECT_EQ(on_disk->server, "https://b.example");
  EXPECT_EQ(on_disk->port, 9002);
}

TEST(TallySyncSettingsFlush, TheStartRunsWithTheSettingsOnDisk) {
  test::PrivateUser user;
  test::TempDir dir;
  auto sync = std::make_shared<Sync>(SyncServices{
      .locate = []() -> Result<ConnectorCommand> { return ConnectorCommand{"/bin/true", {}}; },
      .engine_url = [] { return std::optional<std::string>(); },
      .app_data_dir = [data = dir.path()]() -> Result<std::filesystem::path> { return data; },
      .restart_delay = 60s,
  });
  // The user's protection key is made first, on a good disk.
  ASSERT_TRUE(save_sync_settings(dir.path(), SyncConfig{token, "https://a.example", 9001}));
  FailingFolderFlush failing;
  auto reply = tally_sync_start(
      sync, commands::Arguments("tally_sync_start",
                                commands::Json{{"token", token}, {"server", "https://a.example"}, {"port", 9003u}}));
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(std::get<commands::Json>(*reply)["port"], 9003);
  auto on_disk = read_sync_settings(dir.path());
  ASSERT_TRUE(on_disk) << on_disk.error();
  EXPECT_EQ(on_disk->port, 9003);
  EXPECT_TRUE(sync->stop_and_join(2s));
}

}  // namespace
}  // namespace zv::tally

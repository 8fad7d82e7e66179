// The platform's file calls on a real disk: replacing a file while others
// replace and read it, and changes to files that keep the system's error
// code for the caller.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs/file.hpp"
#include "platform/fs/file_ops.hpp"
#include "platform/os_error.hpp"
#include "support/temp_dir.hpp"

namespace zv {
namespace {

std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  return names;
}

// Two writers replace one file over and over while a reader watches it: the
// reader only ever sees one writer's whole version, every save succeeds and
// no temporary is left. (With one fixed temporary name, one writer removed
// the other's file or renamed it into place still empty.)
TEST(AtomicWrite, ConcurrentSavesAlwaysLeaveOneWholeVersion) {
  test::TempDir dir;
  const auto file = dir / "tally-sync.json";
  const std::string first(4096, 'a');
  const std::string second(8192, 'b');
  ASSERT_TRUE(platform::write_file_atomic(file, first));

  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::vector<std::string> seen_wrong;
  std::jthread reader([&] {
    while (!done) {
      const std::string text = test::read_file(file);
      if (text != first && text != second && seen_wrong.size() < 5) seen_wrong.push_back(text.substr(0, 16));
    }
  });
  auto writer = [&](const std::string& text) {
    for (int i = 0; i < 300; ++i)
      if (!platform::write_file_atomic(file, text)) ++failures;
  };
  {
    std::jthread one(writer, first);
    std::jthread two(writer, second);
  }
  done = true;
  reader.join();

  EXPECT_EQ(failures, 0);
  EXPECT_TRUE(seen_wrong.empty()) << "a reader saw \"" << seen_wrong.front() << "…\"";
  const std::string last = test::read_file(file);
  EXPECT_TRUE(last == first || last == second);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"tally-sync.json"});
}

TEST(AtomicWrite, ReplacesWithTheModeAskedAndClearsAnEarlierVersionsLeftover) {
  test::TempDir dir;
  const auto file = dir / "settings";
  // Left by an earlier version's save cut short, under the one name it used.
  dir.write("settings.tmp", "half a file");
  auto replaced = platform::write_file_atomic(file, "new", 0600);
  ASSERT_TRUE(replaced) << replaced.error();
  EXPECT_TRUE(replaced->flushed());
  EXPECT_EQ(test::read_file(file), "new");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings"});
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

// A child's log is opened as a plain file of its own: a link planted at its
// name is refused (what it points to stays as it was), and so is a pipe,
// without the open blocking on it.
TEST(ChildOutput, ALinkOrAPipeAtTheLogsNameIsRefusedNotFollowed) {
  test::TempDir dir;
  const auto target = dir / "elsewhere.txt";
  ASSERT_TRUE(platform::write_file(target, "someone else's file\n"));
  std::filesystem::create_symlink(target, dir / "linked.log");
  ASSERT_EQ(::mkfifo((dir / "pipe.log").c_str(), 0600), 0);
  for (const bool append : {false, true}) {
    for (const char* name : {"linked.log", "pipe.log"}) {
      auto opened = platform::open_for_output(dir / name, append);
      ASSERT_FALSE(opened) << name;
      EXPECT_NE(opened.error().find((dir / name).string()), std::string::npos);
    }
  }
  EXPECT_EQ(*platform::read_text_file(target), "someone else's file\n");
  // A plain file is still appended to, and made the user's alone.
  ASSERT_TRUE(platform::write_file(dir / "own.log", "first\n", 0644));
  auto own = platform::open_for_output(dir / "own.log", /*append=*/true);
  ASSERT_TRUE(own) << own.error();
  ASSERT_TRUE(platform::write_all(*own, "second\n"));
  EXPECT_EQ(*platform::read_text_file(dir / "own.log"), "first\nsecond\n");
  struct stat st {};
  ASSERT_EQ(::stat((dir / "own.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(FileOps, CreateRenameAndRemove) {
  test::TempDir dir;
  const auto folder = dir / "Documents" / "Zentavo";
  ASSERT_TRUE(platform::create_folders(folder));
  ASSERT_TRUE(platform::create_folders(folder)) << "an existing folder is fine";
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);

  const auto from = dir.write("Documents/Zentavo/bill.pdf.part", "new");
  const auto to = dir.write("Documents/Zentavo/bill.pdf", "old");
  ASSERT_TRUE(platform::rename_file(from, to));
  EXPECT_EQ(test::read_file(to), "new");
  EXPECT_FALSE(std::filesystem::exists(from));

  ASSERT_TRUE(platform::remove_file(to));
  EXPECT_FALSE(std::filesystem::exists(to));
  EXPECT_TRUE(platform::remove_file(to)) << "a file that is gone counts as removed";
}

// Callers decide on the code the system gave, whatever the sentence.
TEST(FileOps, FailuresKeepTheSystemCode) {
  test::TempDir dir;
  const auto file = dir.write("mode", "local");

  const Status under_a_file = platform::create_folders(file / "inner");
  ASSERT_FALSE(under_a_file);
  EXPECT_EQ(under_a_file.error().code(), ENOTDIR) << under_a_file.error();

  const Status taken = platform::create_folders(file);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().code(), ENOTDIR) << taken.error();

  const auto missing = platform::read_text_file(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(platform::is_not_found(missing.error())) << missing.error();
  EXPECT_FALSE(platform::is_disk_full(missing.error()));

  const Status renamed = platform::rename_file(dir / "missing", dir / "other");
  ASSERT_FALSE(renamed);
  EXPECT_TRUE(platform::is_not_found(renamed.error())) << renamed.error();
  EXPECT_NE(renamed.error().find("missing"), std::string::npos) << "the sentence names the file";
}

}  // namespace
}  // namespace zv

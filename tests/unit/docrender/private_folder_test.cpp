/*
 * Runs claim_private_folder and document_folder on real folders inside a temporary directory and
 * checks the resulting permissions and messages. A folder is accepted when it is a real directory,
 * belongs to the current user and is closed to others. The document folder tests redirect the
 * environment variables it is derived from, so nothing outside the temporary directory is used.
 * Cases with a folder owned by somebody else need root.
 */
#include "platform/fs/private_folder.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../../support/temp_dir.hpp"
#include "docrender/document_folder.hpp"

namespace zv::platform {
namespace {

using test::ScopedEnv;
using test::TempDir;

// Uses lstat so that a link would report on itself and not on its target. The mask removes the
// file type and keeps the permission bits.
unsigned mode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0);
  return info.st_mode & 07777;
}

// Neither a nor b exists beforehand. The second claim shows that a folder which already meets the
// conditions is accepted, as happens each time a document folder is reused.
TEST(PrivateFolder, CreatedWithItsParentsForTheOwnerOnly) {
  TempDir dir;
  auto folder = dir / "a/b/Zentavo-1";
  ASSERT_TRUE(claim_private_folder(folder));
  EXPECT_EQ(mode_of(folder), 0700u);
  // Again: the folder is there and fine.
  EXPECT_TRUE(claim_private_folder(folder));
}

TEST(PrivateFolder, RefusedWhenNotPlainlyThisUsers) {
  TempDir dir;
  std::filesystem::create_directory(dir / "elsewhere");
  std::filesystem::create_directory_symlink(dir / "elsewhere", dir / "link");
  dir.write("file", "x");
  std::filesystem::create_directory(dir / "open");
  ::chmod((dir / "open").c_str(), 0755);
  struct Case {
    const char* name;
    const char* why;
  } cases[] = {
      {"link", "it is a link"},
      {"file", "it is not a folder"},
      {"open", "other users can reach it"},
  };
  for (const auto& c : cases) {
    auto made = claim_private_folder(dir / c.name);
    ASSERT_FALSE(made) << c.name;
    EXPECT_EQ(made.error(),
              "Zentavo cannot use the folder " + (dir / c.name).string() + ": " + c.why + ".");
  }
  // 0755 & 077 is 055: the link's target must still be open to group and others, which shows that
  // the refused claim did not change permissions through the link.
  EXPECT_EQ(mode_of(dir / "elsewhere") & 077, 0755u & 077);  // left alone
}

// Tighten turns 0755 into 0700 instead of refusing the folder. It does not relax the rule about
// links.
TEST(PrivateFolder, AnOpenFolderOfOursIsTightenedWhenAskedAndALinkStillRefused) {
  TempDir dir;
  std::filesystem::create_directory(dir / "open");
  ::chmod((dir / "open").c_str(), 0755);
  ASSERT_TRUE(claim_private_folder(dir / "open", OpenFolder::Tighten));
  EXPECT_EQ(mode_of(dir / "open"), 0700u);
  std::filesystem::create_directory(dir / "elsewhere");
  std::filesystem::create_directory_symlink(dir / "elsewhere", dir / "link");
  EXPECT_FALSE(claim_private_folder(dir / "link", OpenFolder::Tighten));
}

TEST(PrivateFolder, RefusedWhenAnotherUserMadeIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
  TempDir dir;
  auto folder = dir / "theirs";
  // The permissions are set to 0700 before the folder is given away, so ownership is the one thing
  // left to object to.
  std::filesystem::create_directory(folder);
  ::chmod(folder.c_str(), 0700);
  ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  auto made = claim_private_folder(folder);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(),
            "Zentavo cannot use the folder " + folder.string() + ": it belongs to another user.");
}

TEST(PrivateFolder, DocumentFolderIsTheUsersOwnInTheTemporaryFolder) {
  TempDir dir;
  ScopedEnv tmpdir("TMPDIR", dir.path().c_str());
  auto folder = docrender::document_folder();
  ASSERT_TRUE(folder) << folder.error();
  // The effective user id in the name keeps different users apart in a shared temporary folder.
  EXPECT_EQ(*folder, dir / ("Zentavo-" + std::to_string(::geteuid())));
  EXPECT_EQ(mode_of(*folder), 0700u);
}

// When the name in the temporary folder is taken, the folder under XDG_RUNTIME_DIR is used, and
// without that variable the one under XDG_CACHE_HOME.
TEST(PrivateFolder, DocumentFolderFallsBackToTheUsersOwnWhenTheSharedNameIsTaken) {
  TempDir dir;
  const std::string tmp_dir = (dir / "tmp").string();
  ScopedEnv tmpdir("TMPDIR", tmp_dir.c_str());
  std::filesystem::create_directories(dir / "tmp");
  std::filesystem::create_directories(dir / "runtime");
  ::chmod((dir / "runtime").c_str(), 0700);
  const auto shared = dir / "tmp" / ("Zentavo-" + std::to_string(::geteuid()));
  // Taken first by another account: as a link to its own folder, and (as
  // root can show) as a folder of its own.
  std::filesystem::create_directory(dir / "theirs");
  std::filesystem::create_directory_symlink(dir / "theirs", shared);
  // Kept in a variable because the table below stores a pointer into it.
  const std::string runtime_dir = (dir / "runtime").string();
  struct Case {
    const char* runtime;  // XDG_RUNTIME_DIR, or none
    std::filesystem::path expected;
  } cases[] = {
      {runtime_dir.c_str(), dir / "runtime/com.velmorant.zentavo/documents"},
      {nullptr, dir / "cache/com.velmorant.zentavo/documents"},
  };
  const std::string cache_dir = (dir / "cache").string();
  ScopedEnv cache("XDG_CACHE_HOME", cache_dir.c_str());
  // The first pass meets the link, the second a real folder of another user. The second pass also
  // finds the fallback folders made by the first and has to accept them again.
  for (int theirs = 0; theirs < 2; ++theirs) {
    if (theirs == 1) {
      if (::geteuid() != 0) break;
      // Removes the link itself and leaves its target in place.
      std::filesystem::remove(shared);
      std::filesystem::create_directory(shared);
      ::chmod(shared.c_str(), 0700);
      ASSERT_EQ(::chown(shared.c_str(), 65534, 65534), 0);
    }
    for (const auto& c : cases) {
      ScopedEnv runtime("XDG_RUNTIME_DIR", c.runtime);
      auto folder = docrender::document_folder();
      ASSERT_TRUE(folder) << folder.error();
      EXPECT_EQ(*folder, c.expected);
      EXPECT_EQ(mode_of(*folder), 0700u);
    }
  }
  // Nothing may have been written through the link into the other folder.
  EXPECT_TRUE(std::filesystem::is_empty(dir / "theirs"));
}

}  // namespace
}  // namespace zv::platform

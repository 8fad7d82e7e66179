/*
 * Checks that secrets protected for a user open again with that user's key, and that damaged or
 * foreign data is refused with a clear message. The per-user calls run under PrivateUser, which
 * gives a test its own home and so its own key, while seal_blob and open_blob are tested with a
 * key held in memory. Protecting creates the key file when there is none; unprotecting does not.
 */
#include "platform/protect/protect.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "../../support/temp_dir.hpp"
#include "platform/protect/secret_box.hpp"
#include "platform/protect/user_key.hpp"

namespace zv::platform {
namespace {

using test::mode_of;
using test::PrivateUser;
using test::ScopedEnv;
using test::TempDir;


TEST(Protect, RoundTripCreatesAPrivateKeyOutsideTheDataFolder) {
  PrivateUser user;
  auto blob = protect_for_user("0123456789abcdef");
  ASSERT_TRUE(blob) << blob.error();
  EXPECT_EQ(static_cast<unsigned char>((*blob)[0]), protected_blob_version);
  EXPECT_EQ(blob->find("0123456789abcdef"), std::string::npos);
  auto plain = unprotect_for_user(*blob);
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(*plain, "0123456789abcdef");

  const auto key = user.home / "config/com.velmorant.zentavo/protection.key";
  EXPECT_EQ(*user_key_file(), key);
  EXPECT_EQ(mode_of(key), 0600u);
  EXPECT_EQ(mode_of(key.parent_path()), 0700u);
  EXPECT_EQ(std::filesystem::file_size(key), protection_key_size);
  // No temporary file is left beside the key.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(key.parent_path()), {}), 1);
}

TEST(Protect, SameBytesGiveDifferentBlobsUnderOneKey) {
  PrivateUser user;
  auto first = protect_for_user("secret");
  auto second = protect_for_user("secret");
  ASSERT_TRUE(first && second);
  // Equal blobs would reveal that two stored secrets are the same.
  EXPECT_NE(*first, *second);
  EXPECT_EQ(*unprotect_for_user(*second), "secret");
}

TEST(Protect, BlobOfAnotherUserFailsClearly) {
  std::string blob;
  {
    // The inner scope ends this user before the next one is set up, so only the blob is carried
    // over.
    PrivateUser other;
    blob = *protect_for_user("theirs");
  }
  PrivateUser me;
  ASSERT_TRUE(protect_for_user("mine"));  // this user has a key of its own
  auto plain = unprotect_for_user(blob);
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error(),
            "the protected data cannot be read: it was protected for another user or on another "
            "computer, or it is damaged");
}

TEST(Protect, UnprotectWithoutAKeyFailsAndMakesNone) {
  PrivateUser user;
  auto plain = unprotect_for_user(std::string(60, '\x01'));
  ASSERT_FALSE(plain);
  // Naming the key file shows that the failure comes from the absent key and not from the made-up
  // blob.
  EXPECT_NE(plain.error().find("protection.key cannot be used"), std::string::npos) << plain.error();
  // A new key could not open existing data, so reading must not make one.
  EXPECT_FALSE(std::filesystem::exists(*user_key_file()));
}

TEST(Protect, DamagedBlobsAndKeysAreRefused) {
  ProtectionKey key{};
  key.fill(7);
  auto blob = *seal_blob(key, "value");
  // The cases are nothing at all, another format byte, a blob cut to 30 bytes, and one flipped bit
  // in the last byte; each has its own message.
  struct Case {
    std::string blob;
    std::string message_start;
  } cases[] = {
      {"", "the protected data is empty"},
      {std::string("\x02") + blob.substr(1), "the protected data has a format"},
      {blob.substr(0, 30), "the protected data is damaged"},
      {blob.substr(0, blob.size() - 1) + char(blob.back() ^ 1), "the protected data cannot be read"},
  };
  for (const auto& c : cases) {
    auto opened = open_blob(key, c.blob);
    ASSERT_FALSE(opened) << c.message_start;
    EXPECT_EQ(opened.error().rfind(c.message_start, 0), 0u) << opened.error();
  }
  // The untouched blob still opens, so the refusals above come from the changes.
  EXPECT_EQ(*open_blob(key, blob), "value");

  PrivateUser user;
  auto file = *user_key_file();
  std::filesystem::create_directories(file.parent_path());
  // A key file of 5 bytes is an error: a new key in its place would leave data sealed earlier
  // unreadable.
  user.home.write("config/com.velmorant.zentavo/protection.key", "short");
  auto loaded = load_or_create_user_key(file);
  ASSERT_FALSE(loaded);
  EXPECT_NE(loaded.error().find("not a key of 32 bytes"), std::string::npos);
}

TEST(Protect, KeyFollowsHomeWithoutXdgConfigHome) {
  TempDir home;
  ScopedEnv no_xdg("XDG_CONFIG_HOME", nullptr);
  ScopedEnv relative_is_ignored("XDG_CONFIG_HOME", "relative/config");
  ScopedEnv home_env("HOME", home.path().c_str());
  // A relative XDG_CONFIG_HOME is passed over, and the path falls back to .config under HOME.
  EXPECT_EQ(*user_key_file(), home / ".config/com.velmorant.zentavo/protection.key");
}

}  // namespace
}  // namespace zv::platform

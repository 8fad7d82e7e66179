/*
 * Runs load_or_create_secrets on real files in a temporary data folder, with a private user set up
 * first because the protection key belongs to the user. A good secrets.env is read and left alone.
 * For a missing or damaged one the outcome turns on the database folder beside it: without a
 * database new secrets are written, with one the call fails and must not touch the file. One table
 * of unusable files drives both outcomes.
 */
#include "local/secrets.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>

#include "../../support/temp_dir.hpp"
#include "platform/protect/user_key.hpp"

namespace zv::local {
namespace {

using test::read_file;
using test::mode_of;
using test::PrivateUser;
using test::ScopedEnv;
using test::TempDir;


const std::string hex48 = "0123456789abcdef0123456789abcdef0123456789abcdef";

TEST(Secrets, FirstStartWritesFiveProtectedLinesAndSecondStartReadsThemUnchanged) {
  PrivateUser user;
  TempDir data;
  auto first = load_or_create_secrets(data.path());
  ASSERT_TRUE(first) << first.error();
  const auto file = data / "secrets.env";
  // Owner read and write only; the same must hold for the key file, since the two together give
  // the passwords.
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(mode_of(*platform::user_key_file()), 0600u);

  const std::string text = read_file(file);
  std::istringstream lines(text);
  std::string line;
  // Declared outside the loop so that the number of lines can be checked afterwards.
  std::size_t i = 0;
  for (; std::getline(lines, line); ++i) {
    // Stops the test before secret_names is indexed past its five entries.
    ASSERT_LT(i, 5u);
    EXPECT_EQ(line.substr(0, line.find('=')), secret_names[i]);
    // A run of 48 hex digits would mean that the value was written without protection.
    EXPECT_FALSE(std::regex_search(line, std::regex("[0-9a-f]{48}"))) << line;
  }
  EXPECT_EQ(i, 5u);
  // getline gives the same lines with or without a final line feed, so the raw text is checked.
  EXPECT_EQ(text.back(), '\n');

  ASSERT_EQ(first->size(), 5u);
  // The set drops duplicates, so a size of five proves that no two secrets are equal.
  std::set<std::string> distinct;
  for (std::size_t n = 0; n < 5; ++n) {
    EXPECT_EQ((*first)[n].first, secret_names[n]);
    EXPECT_TRUE(is_plain_secret((*first)[n].second)) << (*first)[n].second;
    distinct.insert((*first)[n].second);
  }
  EXPECT_EQ(distinct.size(), 5u);

  auto second = load_or_create_secrets(data.path());
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(read_file(file), text);
}

TEST(Secrets, PlainFileIsReadAsItStandsAndNotRewritten) {
  PrivateUser user;
  TempDir data;
  std::string text;
  // Each value equals hex48 only if the carriage return is removed on reading, while the file
  // itself must keep its "\r\n" endings.
  for (auto name : secret_names) text += std::string(name) + "=" + hex48 + "\r\n";
  data.write("secrets.env", text);
  auto pairs = load_or_create_secrets(data.path());
  ASSERT_TRUE(pairs) << pairs.error();
  EXPECT_EQ(secret_value(*pairs, "JWT_SECRET"), hex48);
  EXPECT_EQ(read_file(data / "secrets.env"), text);
}

// Files that would give accounts with empty passwords, or that cannot be
// read back: made again while no database exists, never once one does.
struct Unusable {
  const char* what;
  std::string text;  // "<none>": no file at all
  // What the error says right after the part that names the file.
  std::string problem;
};

// The texts also fix the order of the checks. "A=\xff" lacks DB_ROOT_PASSWORD too, yet the UTF-8
// problem is the one reported; bad Base64 is likewise reported before any missing name.
std::vector<Unusable> unusable_files() {
  // Cut off inside the third name. "ACCESS_TO" has no "=", so the parser skips it, and
  // ACCESS_TOKEN_SECRET is the first name without a value.
  std::string partial = "DB_ROOT_PASSWORD=" + hex48 + "\nDB_PASSWORD=" + hex48 + "\nACCESS_TO";
  return {
      {"a missing file", "<none>", "is missing"},
      {"an empty file (a full disk)", "", "is damaged: it has no value for DB_ROOT_PASSWORD"},
      {"a partial file", partial, "is damaged: it has no value for ACCESS_TOKEN_SECRET"},
      {"an empty value", "DB_ROOT_PASSWORD=\n", "is damaged: it has no value for DB_ROOT_PASSWORD"},
      {"a value that is not Base64", "DB_ROOT_PASSWORD=not base64!\n",
       "is damaged: the value of DB_ROOT_PASSWORD: invalid Base64 text"},
      {"text that is not UTF-8", "A=\xff\n", "is damaged: it is not valid UTF-8 text"},
  };
}

TEST(Secrets, UnusableFileWithoutADatabaseIsMadeAgain) {
  for (const auto& c : unusable_files()) {
    // A new user and folder for each case, so that no key or file is carried over from the one
    // before.
    PrivateUser user;
    TempDir data;
    if (c.text != "<none>") data.write("secrets.env", c.text);
    auto pairs = load_or_create_secrets(data.path());
    ASSERT_TRUE(pairs) << c.what << ": " << pairs.error();
    EXPECT_FALSE(first_missing_secret(*pairs)) << c.what;
    EXPECT_EQ(mode_of(data / "secrets.env"), 0600u) << c.what;
    // No temporary file may be left beside the finished one.
    EXPECT_FALSE(std::filesystem::exists(data / "secrets.env.tmp")) << c.what;
  }
}

TEST(Secrets, UnusableFileWithADatabaseStopsTheStartNamingTheFile) {
  for (const auto& c : unusable_files()) {
    PrivateUser user;
    TempDir data;
    // An empty file below database/mysql is enough for the database to count as existing.
    data.write("database/mysql/db.opt", "");
    if (c.text != "<none>") data.write("secrets.env", c.text);
    auto pairs = load_or_create_secrets(data.path());
    ASSERT_FALSE(pairs) << c.what;
    const std::string start =
        "The file " + (data / "secrets.env").string() + " that holds the passwords of your books ";
    // Only the two ends of the message are compared, which leaves the wording between them free.
    EXPECT_TRUE(pairs.error().starts_with(start + c.problem)) << c.what << ": " << pairs.error();
    EXPECT_TRUE(pairs.error().ends_with(
        "Put the file back from a backup. Zentavo does not make new passwords while the database "
        "in " + (data / "database").string() + " exists: new ones could not open it."))
        << pairs.error();
    // The file is left exactly as it was, or still missing.
    if (c.text == "<none>")
      EXPECT_FALSE(std::filesystem::exists(data / "secrets.env")) << c.what;
    else
      EXPECT_EQ(read_file(data / "secrets.env"), c.text) << c.what;
  }
}

TEST(Secrets, FileOfAnotherUserWithADatabaseNamesTheFileAndTheKey) {
  TempDir data;
  {
    // The inner scope ends this user before the next one starts, so the file stays behind
    // protected with a key that the second user does not have.
    PrivateUser other;
    ASSERT_TRUE(load_or_create_secrets(data.path()));
  }
  // Written only now: with a database already in place the first call would have refused to create
  // the file.
  data.write("database/mysql/db.opt", "");
  const std::string before = read_file(data / "secrets.env");
  PrivateUser me;
  auto pairs = load_or_create_secrets(data.path());
  ASSERT_FALSE(pairs);
  EXPECT_NE(pairs.error().find((data / "secrets.env").string()), std::string::npos)
      << pairs.error();
  EXPECT_NE(pairs.error().find("protection.key"), std::string::npos) << pairs.error();
  EXPECT_EQ(read_file(data / "secrets.env"), before);
}

TEST(Secrets, UnwritableFolderGivesTheSystemText) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into any folder";
  PrivateUser user;
  TempDir data;
  // The folder can still be listed and entered, but no file can be created in it.
  std::filesystem::permissions(data.path(), std::filesystem::perms::owner_read |
                                                std::filesystem::perms::owner_exec);
  auto pairs = load_or_create_secrets(data.path());
  ASSERT_FALSE(pairs);
  EXPECT_EQ(pairs.error(), "Permission denied");
}

}  // namespace
}  // namespace zv::local

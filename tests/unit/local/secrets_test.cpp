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
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(mode_of(*platform::user_key_file()), 0600u);

  const std::string text = read_file(file);
  std::istringstream lines(text);
  std::string line;
  std::size_t i = 0;
  for (; std::getline(lines, line); ++i) {
    ASSERT_LT(i, 5u);
    EXPECT_EQ(line.substr(0, line.find('=')), secret_names[i]);
    EXPECT_FALSE(std::regex_search(line, std::regex("[0-9a-f]{48}"))) << line;
  }
  EXPECT_EQ(i, 5u);
  EXPECT_EQ(text.back(), '\n');

  ASSERT_EQ(first->size(), 5u);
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
  for (auto name : secret_names) text += std::string(name) + "=" + hex48 + "\r\n";
  data.write("secrets.env", text);
  auto pairs = load_or_create_secrets(data.path());
  ASSERT_TRUE(pairs) << pairs.error();
  EXPECT_EQ(secret_value(*pairs, "JWT_SECRET"), hex48);
  EXPECT_EQ(read_file(data / "secrets.env"), text);
}

TEST(Secrets, EmptyFileGivesEmptyValues) {
  PrivateUser user;
  TempDir data;
  data.write("secrets.env", "");
  auto pairs = load_or_create_secrets(data.path());
  ASSERT_TRUE(pairs);
  EXPECT_TRUE(pairs->empty());
  EXPECT_EQ(secret_value(*pairs, "DB_ROOT_PASSWORD"), "");
  EXPECT_EQ(read_file(data / "secrets.env"), "");
}

TEST(Secrets, FileOfAnotherUserOrNotTextFails) {
  TempDir data;
  {
    PrivateUser other;
    ASSERT_TRUE(load_or_create_secrets(data.path()));
  }
  PrivateUser me;
  auto pairs = load_or_create_secrets(data.path());
  ASSERT_FALSE(pairs);
  EXPECT_NE(pairs.error().find("protection.key"), std::string::npos) << pairs.error();

  TempDir binary;
  binary.write("secrets.env", "A=\xff\n");
  auto not_text = load_or_create_secrets(binary.path());
  ASSERT_FALSE(not_text);
  EXPECT_EQ(not_text.error(), "secrets.env is not valid UTF-8 text");
}

TEST(Secrets, UnwritableFolderGivesTheSystemText) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into any folder";
  PrivateUser user;
  TempDir data;
  std::filesystem::permissions(data.path(), std::filesystem::perms::owner_read |
                                                std::filesystem::perms::owner_exec);
  auto pairs = load_or_create_secrets(data.path());
  ASSERT_FALSE(pairs);
  EXPECT_EQ(pairs.error(), "Permission denied");
}

}  // namespace
}  // namespace zv::local

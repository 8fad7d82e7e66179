// The sync key rule and the settings file's format and saving.

#include <gtest/gtest.h>

#include <string>

#include "common/base64.hpp"
#include "common/build_settings.hpp"
#include "platform/fs/file.hpp"
#include "platform/protect/secret_box.hpp"
#include "support/temp_dir.hpp"
#include "tally/sync_settings.hpp"

namespace zv::tally {
namespace {

// The cases are built from the build's own prefix instead of a literal, so the padding lengths in
// them follow its size.
const std::string prefix(build::sync_token_prefix);

TEST(SyncToken, Rule) {
  struct Case {
    std::string token;
    bool valid;
  };
  // The limit of 200 bytes counts the prefix: with its 5 characters, 195 more are accepted and 196
  // are not. The bare prefix is accepted too. A dash, a space and the two bytes of é are refused
  // after it. The case starting with x keeps the rest of the prefix, so the first character alone
  // decides it.
  const Case cases[] = {
      {prefix, true},
      {prefix + "Ab_09", true},
      {prefix + std::string(200 - prefix.size(), 'a'), true},
      {prefix + std::string(201 - prefix.size(), 'a'), false},
      {prefix + "ab-cd", false},
      {prefix + "ab cd", false},
      {"abc", false},
      {"x" + prefix.substr(1) + "abc", false},
      {"abcdefgh", false},
      {"", false},
      {prefix + "caf\xc3\xa9", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_sync_token(c.token), c.valid) << c.token;
}

TEST(SyncToken, PrefixShape) {
  // This ends the test on a wrong size, because back() on an empty string would be undefined.
  ASSERT_EQ(prefix.size(), 5u);
  EXPECT_EQ(prefix.back(), '_');
  for (char c : prefix.substr(0, 4)) EXPECT_TRUE(c >= 'a' && c <= 'z');
}

// GoogleTest builds a new fixture for each test, constructing the members in this order and
// destroying them in reverse.
class SyncSettingsFile : public ::testing::Test {
 protected:
  test::PrivateUser user;
  test::TempDir folder;
  SyncConfig config{prefix + "Secret42", "https://books.example.com/api", 9000};
};

TEST_F(SyncSettingsFile, WrittenCompactInOrderWithTheTokenProtected) {
  auto text = sync_settings_text(config);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(text->find(config.token), std::string::npos);
  EXPECT_EQ(text->find('\n'), std::string::npos);
  // The start and the end are compared apart because the protected token between them is not known
  // beforehand. Together they pin the order of the members and the compact form.
  EXPECT_TRUE(text->starts_with("{\"token\":\""));
  EXPECT_TRUE(text->ends_with("\",\"server\":\"https://books.example.com/api\",\"port\":9000}"));

  auto read = parse_sync_settings(*text);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->token, config.token);
  EXPECT_EQ(read->server, config.server);
  EXPECT_EQ(read->port, 9000);
}

TEST_F(SyncSettingsFile, MembersInAnyOrderOthersIgnoredPlainTokenTaken) {
  auto read = parse_sync_settings("{\"port\":9100,\"extra\":[1],\"server\":\"https://a.example\","
                                  "\"token\":\"" + config.token + "\"}");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->token, config.token);
  EXPECT_EQ(read->server, "https://a.example");
  EXPECT_EQ(read->port, 9100);
}

TEST_F(SyncSettingsFile, UnusableFiles) {
  // The token is sealed under a key of this test's own making, so the last case is well-formed
  // base64 that must still be refused.
  platform::ProtectionKey other{};
  other.fill(7);
  auto foreign = platform::seal_blob(other, config.token);
  ASSERT_TRUE(foreign) << foreign.error();
  // Apart from the empty text and the array, each case spoils one member and keeps the others
  // usable, so the refusal can be traced to it: missing, of the wrong JSON type, or out of range,
  // as 70000 is above the highest port, 65535. The prefix followed by x is a valid token.
  const std::string cases[] = {
      "",
      "[]",
      "{\"server\":\"https://a.example\",\"port\":9000}",
      "{\"token\":\"" + prefix + "x\",\"port\":9000}",
      "{\"token\":\"" + prefix + "x\",\"server\":\"https://a.example\"}",
      "{\"token\":5,\"server\":\"https://a.example\",\"port\":9000}",
      "{\"token\":\"" + prefix + "x\",\"server\":null,\"port\":9000}",
      "{\"token\":\"" + prefix + "x\",\"server\":\"https://a.example\",\"port\":\"9000\"}",
      "{\"token\":\"" + prefix + "x\",\"server\":\"https://a.example\",\"port\":70000}",
      "{\"token\":\"not base64!\",\"server\":\"https://a.example\",\"port\":9000}",
      "{\"token\":\"" + base64_encode(*foreign) + "\",\"server\":\"https://a.example\",\"port\":9000}",
  };
  for (const auto& text : cases) EXPECT_FALSE(parse_sync_settings(text)) << text;
}

TEST_F(SyncSettingsFile, PlainFormIsRewrittenProtected) {
  const auto file = folder / std::string(sync_settings_name);
  folder.write(std::string(sync_settings_name),
               "{\"token\":\"" + config.token + "\",\"server\":\"" + config.server +
                   "\",\"port\":9000}");
  auto text = platform::read_text_file(file);
  ASSERT_TRUE(text);
  auto read = parse_sync_settings(*text);
  ASSERT_TRUE(read) << read.error();
  ASSERT_TRUE(save_sync_settings(folder.path(), *read));
  // The same path is read again, so the text searched below is what the save left there and not
  // the plain form loaded before.
  text = platform::read_text_file(file);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->find(config.token), std::string::npos);
  auto again = parse_sync_settings(*text);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->token, config.token);
}

TEST_F(SyncSettingsFile, SavedForTheUserAloneReplacingALeftoverTemporary) {
  // This is what an interrupted save could leave behind. The next save must neither fail on it nor
  // mix its content into the settings.
  folder.write(std::string(sync_settings_temporary_name), "half a file");
  ASSERT_TRUE(save_sync_settings(folder.path(), config));
  EXPECT_EQ(test::mode_of(folder / std::string(sync_settings_name)), 0600u);
  EXPECT_FALSE(std::filesystem::exists(folder / std::string(sync_settings_temporary_name)));

  delete_sync_settings(folder.path());
  EXPECT_FALSE(std::filesystem::exists(folder / std::string(sync_settings_name)));
  delete_sync_settings(folder.path());  // nothing there: no failure
}

TEST_F(SyncSettingsFile, SaveFailureNamesTheReason) {
  auto saved = save_sync_settings(folder / "missing", config);
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("Could not save Tally sync on this PC: ")) << saved.error();
  // A strictly longer text means that some reason follows the fixed opening, whatever the system's
  // wording is.
  EXPECT_GT(saved.error().size(), std::string_view("Could not save Tally sync on this PC: ").size());
}

}  // namespace
}  // namespace zv::tally

// secrets.env as the Windows program writes it: values made from the
// system's random bytes, each protected by the system's data protection.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "local/secrets_file.hpp"
#include "platform/protect/protect.hpp"
#include "platform/protect/secure_random.hpp"

namespace zv::local {
namespace {

TEST(SecretsOnWindows, FileTextRoundTripsThroughDataProtection) {
  std::vector<std::string> values;
  for (std::size_t i = 0; i < std::size(secret_names); ++i) {
    auto bytes = platform::secure_random_bytes(24);
    ASSERT_TRUE(bytes) << bytes.error();
    values.push_back(secret_from_random(*bytes));
    ASSERT_TRUE(is_plain_secret(values.back()));
  }
  auto text = secrets_file_text(values, platform::protect_for_user);
  ASSERT_TRUE(text) << text.error();
  for (const auto& value : values) EXPECT_EQ(text->find(value), std::string::npos);
  auto pairs = parse_secrets_text(*text, platform::unprotect_for_user);
  ASSERT_TRUE(pairs) << pairs.error();
  for (std::size_t i = 0; i < std::size(secret_names); ++i)
    EXPECT_EQ(secret_value(*pairs, secret_names[i]), values[i]);
}

TEST(SecretsOnWindows, DamagedValueFailsTheWholeRead) {
  auto text = secrets_file_text({std::string(48, 'a'), std::string(48, 'b'), std::string(48, 'c'),
                                 std::string(48, 'd'), std::string(48, 'e')},
                                platform::protect_for_user);
  ASSERT_TRUE(text) << text.error();
  // Base64 "AAAA" over the end of the first value's blob, where its checksum is.
  const auto end = text->find('\n');
  ASSERT_NE(end, std::string::npos);
  std::string damaged = *text;
  damaged.replace(end - 12, 4, damaged.compare(end - 12, 4, "AAAA") == 0 ? "BBBB" : "AAAA");
  EXPECT_FALSE(parse_secrets_text(damaged, platform::unprotect_for_user));
}

}  // namespace
}  // namespace zv::local

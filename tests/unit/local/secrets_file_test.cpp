/*
 * Checks the text form of the secrets file with the protection swapped for a visible prefix. On
 * the way out each value passes through the protect callback and Base64 into a NAME=value line;
 * the parser goes the other way through the unprotect callback and hands back pairs in file order.
 * Lookup by name then works on those pairs alone. No test here touches the disk or a real key.
 */
#include "local/secrets_file.hpp"

#include <gtest/gtest.h>

#include "common/base64.hpp"

namespace zv::local {
namespace {

// A stand-in protection that is easy to see through: "P:" before the bytes.
Result<std::string> fake_protect(std::string_view plain) { return "P:" + std::string(plain); }
// A blob shorter than two bytes also ends in the error, since substr(0, 2) then gives a shorter
// view that cannot equal "P:". Past that check substr(2) is always in range.
Result<std::string> fake_unprotect(std::string_view blob) {
  if (blob.substr(0, 2) != "P:") return fail("not ours");
  return std::string(blob.substr(2));
}

// 48 lowercase hex digits, the form the parser takes as an unprotected value. It is also
// well-formed Base64, so the parser must test for this form before it decodes.
const std::string hex48 = "0123456789abcdef0123456789abcdef0123456789abcdef";

TEST(SecretsFile, WritesFiveLinesInOrderWithProtectedValues) {
  std::vector<std::string> values = {"a", "b", "c", "d", "e"};
  auto text = secrets_file_text(values, fake_protect);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "DB_ROOT_PASSWORD=" + base64_encode("P:a") + "\nDB_PASSWORD=" + base64_encode("P:b") +
                "\nACCESS_TOKEN_SECRET=" + base64_encode("P:c") +
                "\nJWT_SECRET=" + base64_encode("P:d") +
                "\nREFRESH_TOKEN_SECRET=" + base64_encode("P:e") + "\n");
  auto pairs = parse_secrets_text(*text, fake_unprotect);
  ASSERT_TRUE(pairs);
  EXPECT_EQ(*pairs, (SecretPairs{{"DB_ROOT_PASSWORD", "a"},
                                 {"DB_PASSWORD", "b"},
                                 {"ACCESS_TOKEN_SECRET", "c"},
                                 {"JWT_SECRET", "d"},
                                 {"REFRESH_TOKEN_SECRET", "e"}}));
}

TEST(SecretsFile, ProtectionFailureIsTheMessage) {
  // The callback's error comes out unchanged here, while the read side puts the name of the value
  // in front.
  auto text = secrets_file_text({"a"}, [](std::string_view) -> Result<std::string> {
    return fail("no key");
  });
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), "no key");
}

TEST(SecretsFile, GeneratedValueIsLowercaseHexOfTheBytes) {
  // The length 4 is needed because the first byte is zero and would end a C string. Each byte
  // gives two digits, so 0x0f becomes "0f" and not "f".
  EXPECT_EQ(secret_from_random(std::string("\x00\x0f\xa0\xff", 4)), "000fa0ff");
  EXPECT_TRUE(is_plain_secret(hex48));
  // One digit short, one too long, upper case, and a letter outside a to f.
  for (const std::string& not_plain : std::vector<std::string>{
           hex48.substr(1), hex48 + "0", "0123456789ABCDEF0123456789abcdef0123456789abcdef",
        "g123456789abcdef0123456789abcdef0123456789abcdef"})
    EXPECT_FALSE(is_plain_secret(not_plain)) << not_plain;
}

TEST(SecretsFile, ParsesTheEdgeCasesAsWritten) {
  // An empty value must skip the unprotect step: fake_unprotect would refuse it, yet "B=" is
  // expected to parse as an empty string.
  struct Case {
    const char* what;
    std::string text;
    SecretPairs expected;
  } cases[] = {
      {"plain values as they stand", "DB_PASSWORD=" + hex48 + "\n", {{"DB_PASSWORD", hex48}}},
      {"carriage returns", "A=" + hex48 + "\r\nB=\r\n", {{"A", hex48}, {"B", ""}}},
      {"space before = belongs to the name", "DB_PASSWORD =" + hex48 + "\n",
       {{"DB_PASSWORD ", hex48}}},
      {"value keeps every = after the first", "A=" + base64_encode("P:x=y") + "\n",
       {{"A", "x=y"}}},
      {"lines without = are skipped", "# comment\n\nA=\n", {{"A", ""}}},
      {"duplicates kept in order", "A=\nA=" + hex48 + "\n", {{"A", ""}, {"A", hex48}}},
      {"last line without line feed", "A=" + hex48, {{"A", hex48}}},
      {"empty file", "", {}},
  };
  for (const auto& c : cases) {
    auto pairs = parse_secrets_text(c.text, fake_unprotect);
    ASSERT_TRUE(pairs) << c.what << ": " << pairs.error();
    EXPECT_EQ(*pairs, c.expected) << c.what;
  }
}

TEST(SecretsFile, ValueThatCannotBeTurnedBackFailsTheRead) {
  // Only one carriage return is removed: the value "\r" is not Base64.
  EXPECT_FALSE(parse_secrets_text("B=\r\r\n", fake_unprotect));
  auto bad_base64 = parse_secrets_text("A=not base64\n", fake_unprotect);
  ASSERT_FALSE(bad_base64);
  EXPECT_NE(bad_base64.error().find("Base64"), std::string::npos);
  // Good Base64 whose content lacks the prefix, so the failure comes from the callback and not the
  // decoder.
  auto foreign = parse_secrets_text("A=" + base64_encode("Q:x") + "\n", fake_unprotect);
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error(), "the value of A: not ours");
  // Decoding and unprotecting both succeed here; the read fails because the resulting byte 0xff is
  // not UTF-8.
  auto not_text = parse_secrets_text("A=" + base64_encode("P:\xff") + "\n", fake_unprotect);
  EXPECT_FALSE(not_text);
}

// A missing name gives the same empty string as an empty value, so callers cannot tell the two
// apart. Case and trailing spaces count.
TEST(SecretsFile, SecretValueTakesTheFirstExactName) {
  SecretPairs pairs = {{"DB_PASSWORD ", "spaced"}, {"A", "first"}, {"A", "second"}};
  EXPECT_EQ(secret_value(pairs, "A"), "first");
  EXPECT_EQ(secret_value(pairs, "DB_PASSWORD"), "");
  EXPECT_EQ(secret_value(pairs, "a"), "");
  EXPECT_EQ(secret_value({}, "A"), "");
}

}  // namespace
}  // namespace zv::local

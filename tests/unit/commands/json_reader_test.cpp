#include "commands/json_reader.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace zv::commands {
namespace {

// The reader builds the same document the library's own parser does.
TEST(JsonReader, ReadsWhatTheLibraryReads) {
  for (const char* text : {
           R"({})", R"([])", R"(null)", R"(true)", R"(-12)", R"(18446744073709551615)",
           R"(1.5e3)", R"("caf\u00e9 \ud83d\ude00 \"q\" \\ \n")",
           R"({"b":1,"a":[1,{"c":[]},"x"],"n":null})",
           R"({"a":1,"a":2})",  // a repeated key keeps its last value
           R"(  {"html": "<p class=\"x\">é</p>"}  )",
           R"(["\u0000", "\/", "\b\f\r\t", "\uD834\uDD1E", "tab\u0009"])",
           R"([0, -0, 1E+2, 2e-3, -1.25, 9223372036854775807, -9223372036854775808])",
           R"([18446744073709551616, -9223372036854775809, 123456789012345678901234567890])",
           "[1,\t\r\n2 ]",
       }) {
    auto read = read_json(text, 64);
    ASSERT_TRUE(read) << text;
    EXPECT_EQ(*read, Json::parse(text)) << text;
    EXPECT_EQ(read->dump(), Json::parse(text).dump()) << text;  // key order too
  }
}

TEST(JsonReader, RefusesWhatIsNotJson) {
  for (const char* text : {"", " ", "{", "[1,]", "{\"a\"}", "{\"a\":1,}", "{1:2}", "nul", "truex",
                           "\"\xff\"", "\"\xed\xa0\x80\"", "{} x", "'a'", "[01]", "[1.]",
                           "[-]", "[1e]", "[.5]", "[+1]", "\"a\x01\"", "\"\\x\"", "\"\\u12\"",
                           "\"\\ud800\"", "\"\\udc00\"", "\"\\ud800\\u0041\"", "\"abc",
                           "\"abc\\\"", "[1 2]", "{\"a\" 1}"}) {
    auto read = read_json(text, 64);
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error(), JsonFailure::Invalid) << text;
  }
}

// Random texts made of JSON's pieces, good and bad: the reader accepts
// exactly what the library accepts, and reads the same document.
TEST(JsonReader, AgreesWithTheLibraryOnRandomTexts) {
  const std::vector<std::string> pieces = {
      "{", "}", "[", "]", ",", ":", " ", "\n", "\"a\"", "\"b\"", "\"\"", "\"\\u00e9\"",
      "\"\\ud83d\\ude00\"", "\"\\ud800\"", "\"\\n\\t\\\"\"", "\"\\q\"", "\"\x01\"",
      "\"\xc3\xa9\"", "\"\xff\"", "\"\xc3\"", "0", "-0", "7", "-12", "1.5", "2e5", "-1E-2",
      "01", "1.", ".5", "-", "+1", "18446744073709551615", "18446744073709551616",
      "-9223372036854775809", "true", "false", "null", "tru", "\"", "\\"};
  std::mt19937 random(20260101);
  int accepted = 0;
  for (int round = 0; round < 40000; ++round) {
    std::string text;
    const auto count = 1 + random() % 10;
    for (std::size_t i = 0; i < count; ++i) text += pieces[random() % pieces.size()];
    const bool library = Json::accept(text);
    auto read = read_json(text, 64);
    ASSERT_EQ(static_cast<bool>(read), library) << text;
    if (read) {
      ++accepted;
      EXPECT_EQ(read->dump(), Json::parse(text).dump()) << text;
    }
  }
  EXPECT_GT(accepted, 1000);  // the pieces make enough good texts to compare
}

TEST(JsonReader, ALargeStringIsReadIntoPlace) {
  const std::string html(12 << 20, 'x');
  auto read = read_json("{\"html\":\"" + html + "\"}", 64);
  ASSERT_TRUE(read);
  const auto& text = (*read)["html"].get_ref<const Json::string_t&>();
  EXPECT_EQ(text, html);
  EXPECT_EQ(text.capacity(), html.size());  // one buffer of its final size
}

TEST(JsonReader, DepthCountsOpenArraysAndObjects) {
  EXPECT_TRUE(read_json("1", 0));
  EXPECT_FALSE(read_json("[]", 0));
  EXPECT_TRUE(read_json("[{}]", 2));
  auto deeper = read_json("[{}]", 1);
  ASSERT_FALSE(deeper);
  EXPECT_EQ(deeper.error(), JsonFailure::TooDeep);
  // Siblings do not add up: only nesting counts.
  EXPECT_TRUE(read_json("[[],[],{\"a\":1}]", 2));
  EXPECT_FALSE(read_json("[[],[],{\"a\":[]}]", 2));
  // Stops at the limit without walking the rest.
  std::string very_deep(1'000'000, '[');
  auto stopped = read_json(very_deep, 64);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), JsonFailure::TooDeep);
}

// Strings are scanned eight bytes at a time: a quote, backslash or control
// character at any place within or across those words ends the plain run
// there, and the reader reads such a string as the library does.
TEST(JsonReader, EveryByteThatNeedsAnEscapeIsFoundWhereverItStands) {
  for (char special : {'"', '\\', '\x00', '\x1f', '\n'}) {
    for (std::size_t at = 0; at <= 24; ++at) {
      std::string text = std::string(at, 'a') + special + std::string(24, '\xc3');
      EXPECT_EQ(plain_string_prefix(text), at) << int(special) << " at " << at;
    }
  }
  EXPECT_EQ(plain_string_prefix(std::string(40, ' ') + "\x7f\x80\xff!"), 44u);
  for (std::size_t at = 0; at <= 24; ++at) {
    const std::string value = std::string(at, 'b') + "\\\"q\\n" + std::string(20, 'c');
    const std::string text = "{\"k\":\"" + value + "\"}";
    auto read = read_json(text, 8);
    ASSERT_TRUE(read.has_value()) << text;
    EXPECT_EQ(*read, Json::parse(text)) << text;
    std::string raw = std::string(at, 'b') + "\x01" + std::string(20, 'c');
    EXPECT_FALSE(read_json("\"" + raw + "\"", 8).has_value()) << at;
  }
}

}  // namespace
}  // namespace zv::commands

// A request body that is used up by parsing: the one large text among the
// arguments keeps the body's buffer (decoded in place) instead of being
// copied, and the result is the same as parsing a copy would give, for every
// shape of body a page can send.

#include <gtest/gtest.h>

#include <string>

#include "commands/arguments.hpp"
#include "commands/json_reader.hpp"

namespace zv::commands {
namespace {

using namespace std::string_literals;

const std::string big(200000, 'x');  // over the size that is decoded in place

TEST(BodyReuse, GivesWhatParsingACopyGivesForEveryShapeOfBody) {
  const std::string cases[] = {
      "",
      "null",
      R"({"mode":"local"})",
      R"({"mode":")" + big + R"("})",
      // Escapes are decoded in place too, shortening the text as they go.
      R"({"html":"<p>\"\\\n\u00e9\ud83d\ude00)" + big + R"(\t"})",
      R"({"a":1,"mode":")" + big + R"(","b":[")" + big + R"("]})",
      // A later member of the same key wins, as it would in a copy.
      R"({"mode":")" + big + R"(","mode":"cloud"})",
      R"({"mode":"cloud","mode":")" + big + R"("})",
      R"({"m\u006fde":")" + big + R"(","mode":1})",
      // Two large texts: the first keeps the buffer, the second is copied.
      R"({"a":")" + big + R"(","b":")" + big + "y" + R"("})",
      // Nested large texts are copied as usual.
      R"({"map":{"company":")" + big + R"("}})",
      R"({"action":"pdf","html":{"__zentavoText":true}})"s + '\0' + big + "\"\\é",
      // Refusals stay refusals.
      R"({"mode":")" + big + R"(")",
      R"({"mode":")" + big + R"(\x"})",
      R"({"mode":")" + big + "\x01" + R"("})",
      "[\"" + big + "\"]",
      R"({"html":{"__zentavoText":true}})"s + '\0' + "\xff" + big,
  };
  for (const auto& body : cases) {
    SCOPED_TRACE(body.substr(0, 40));
    const auto copied = parse_arguments("c", body);
    auto owned = body;
    const auto reused = parse_body("c", std::move(owned));
    ASSERT_EQ(copied.has_value(), reused.has_value());
    if (copied) {
      EXPECT_EQ(*copied, *reused);
    } else {
      EXPECT_EQ(copied.error(), reused.error());
    }
  }
}

TEST(BodyReuse, TheLargeTextKeepsTheBodysBuffer) {
  std::string body = R"({"action":"pdf","html":")" + big + R"("})";
  const char* buffer = body.data();
  auto parsed = parse_body("render_document", std::move(body));
  ASSERT_TRUE(parsed) << parsed.error();
  const auto& html = (*parsed)["html"].get_ref<const std::string&>();
  EXPECT_EQ(html, big);
  EXPECT_EQ(html.data(), buffer);

  std::string attached = R"({"html":{"__zentavoText":true}})"s + '\0' + big;
  buffer = attached.data();
  auto with_text = parse_body("render_document", std::move(attached));
  ASSERT_TRUE(with_text) << with_text.error();
  EXPECT_EQ((*with_text)["html"].get_ref<const std::string&>().data(), buffer);
}

// check_json answers as read_json does, without building anything.
TEST(CheckJson, AcceptsExactlyWhatTheReaderReads) {
  const std::string cases[] = {
      "0", "-0", "42", "1.5e3", "1e400", "1e-400", std::string(400, '9'), "-", "01", "1.", ".5",
      "true", "tru", "null", "\"\"", "\"\\u00e9\"", "\"\\ud800\"", "\"\\udc00\"",
      "\"\\ud83d\\ude00\"", "\"\\x\"", "\"\x01\"", "\"\xff\"", "\"unterminated", "[]", "[1,]",
      "{}", R"({"a":1,"a":2})", R"({"a":})", R"({1:2})", " [ 1 , { \"b\" : [ ] } ] ",
      "[1] 2", "\xEF\xBB\xBF{}", std::string(64, '[') + std::string(64, ']'),
      std::string(65, '[') + std::string(65, ']'), R"({"__proto__":{"x":1}})",
  };
  for (const auto& text : cases) {
    const auto read = read_json(text, 64);
    const auto checked = check_json(text, 64);
    EXPECT_EQ(read.has_value(), checked.has_value()) << text.substr(0, 40);
    if (!read && !checked) {
      EXPECT_EQ(read.error(), checked.error()) << text.substr(0, 40);
    }
  }
}

}  // namespace
}  // namespace zv::commands

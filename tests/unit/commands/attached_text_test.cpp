// A text argument sent after the JSON of the others, as the page's bridge
// script sends render_document's html.

#include <gtest/gtest.h>

#include <string>

#include "commands/arguments.hpp"

namespace zv::commands {
namespace {

using namespace std::string_literals;

TEST(AttachedText, TakesTheMarkersPlaceWhateverItsBytes) {
  // Quotes, backslashes, control characters, a NUL and a letter beyond
  // ASCII: each would take two to six bytes as a JSON string.
  const std::string html = "<p>\"\\\x01\x1f\0é</p>"s;
  auto parsed = parse_arguments(
      "render_document", R"({"action":"pdf","html":{"__zentavoText":true},"name":null})"s + '\0' + html);
  ASSERT_TRUE(parsed) << parsed.error();
  const Arguments arguments("render_document", *parsed);
  EXPECT_EQ(arguments.text("html").value(), html);
  EXPECT_EQ(arguments.text("action").value(), "pdf");
  EXPECT_FALSE(arguments.optional_text("name").value());

  // An empty text is a text too.
  auto empty = parse_arguments("c", R"({"html":{"__zentavoText":true}})"s + '\0');
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ((*empty)["html"], "");
}

TEST(AttachedText, AnythingButOneMarkedPlaceAndUtf8TextIsRefused) {
  const std::string refused = "The command c needs its arguments as one object.";
  struct Case {
    std::string json, text;
  } cases[] = {
      {R"({"html":"x"})", "text"},                                        // no marker
      {R"({"a":{"__zentavoText":true},"b":{"__zentavoText":true}})", "t"},  // two
      {R"({"html":{"__zentavoText":false}})", "text"},
      {R"({"html":{"__zentavoText":true,"more":1}})", "text"},
      {R"({"html":{"inner":{"__zentavoText":true}}})", "text"},           // not at the top
      {R"([{"__zentavoText":true}])", "text"},
      {"", "text"},
      {R"({"html":{"__zentavoText":true}})", "\xff\xfe"},                 // not UTF-8
      {R"({"html":{"__zentavoText":true}})", "\xed\xa0\x80"},             // a surrogate
  };
  for (const auto& c : cases) {
    auto parsed = parse_arguments("c", c.json + '\0' + c.text);
    ASSERT_FALSE(parsed) << c.json;
    EXPECT_EQ(parsed.error(), refused) << c.json;
  }
  // The JSON part is held to the usual rules.
  auto deep = parse_arguments("c", std::string(100, '[') + std::string(100, ']') + '\0');
  ASSERT_FALSE(deep);
  EXPECT_NE(deep.error().find("levels deep"), std::string::npos) << deep.error();
}

}  // namespace
}  // namespace zv::commands

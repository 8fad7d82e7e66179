#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tally/output_lines.hpp"

namespace zv::tally {
namespace {

// A stream that hands out its bytes in pieces of at most `piece` bytes, then
// ends (or fails, when asked).
ReadSome stream(std::string bytes, std::size_t piece = 7, bool fail_at_end = false) {
  auto state = std::make_shared<std::pair<std::string, std::size_t>>(std::move(bytes), 0);
  return [state, piece, fail_at_end](std::span<char> buffer) -> Result<std::size_t> {
    auto& [data, at] = *state;
    if (at == data.size()) {
      if (fail_at_end) return fail("Input/output error");
      return 0;
    }
    const std::size_t n = std::min({piece, buffer.size(), data.size() - at});
    std::copy_n(data.data() + at, n, buffer.data());
    at += n;
    return n;
  };
}

std::vector<std::string> all_lines(ReadSome read, bool utf8) {
  LineReader reader(std::move(read), utf8);
  std::vector<std::string> lines;
  while (auto line = reader.next()) lines.push_back(*line);
  EXPECT_FALSE(reader.next());  // stays ended
  return lines;
}

using Lines = std::vector<std::string>;

TEST(LineReader, SplitsOnLineFeedsAndDropsCarriageReturns) {
  EXPECT_EQ(all_lines(stream("one\r\ntwo\n\nthree\r\n  \nlast"), true),
            (Lines{"one", "two", "", "three", "  ", "last"}));
  EXPECT_EQ(all_lines(stream("a\r\rb\r\r\n"), true), Lines{"a\r\rb\r"});
  EXPECT_EQ(all_lines(stream(""), true), Lines{});
  EXPECT_EQ(all_lines(stream("\n"), true), Lines{""});
}

TEST(LineReader, CarriageReturnSplitAcrossReads) {
  // "\r" at the end of one read and "\n" at the start of the next.
  EXPECT_EQ(all_lines(stream("abc\r\ndef\r\n", 4), true), (Lines{"abc", "def"}));
}

TEST(LineReader, LinesLongerThanTheBuffer) {
  const std::string long_line(3 * LineReader::buffer_size + 5, 'x');
  EXPECT_EQ(all_lines(stream(long_line + "\nshort\n", 5000), true), (Lines{long_line, "short"}));
}

TEST(LineReader, InvalidUtf8EndsTheReadingWhenAsked) {
  const std::string bytes = "good\ncaf\xe9\nafter\n";
  EXPECT_EQ(all_lines(stream(bytes), true), Lines{"good"});
  EXPECT_EQ(all_lines(stream(bytes), false), (Lines{"good", "caf\xe9", "after"}));
  // A character split between two reads is fine.
  EXPECT_EQ(all_lines(stream("caf\u00e9\n", 4), true), Lines{"caf\u00e9"});
}

TEST(LineReader, ALineLongerThanTheLimitIsCutWithAMarker) {
  const std::string marker(cut_marker);
  struct Case {
    std::string bytes;
    std::size_t limit;
    Lines expected;
  };
  const Case cases[] = {
      {"abcdefgh\nnext\n", 5, {"abcde" + marker, "next"}},
      {"abcde\r\nnext", 5, {"abcde", "next"}},           // the line end is not counted
      {"abcdef\r\n", 5, {"abcde" + marker}},
      {"abc\u00e9z\n", 4, {"abc" + marker}},              // a split character goes whole
      {"abcdefgh", 5, {"abcde" + marker}},                 // also a last line without its end
      {"\xff\xff\xff\xff\xffxxx\nnext\n", 5, {}},        // still not UTF-8: the reading ends
  };
  for (const auto& c : cases) {
    LineReader reader(stream(c.bytes, 3), /*require_utf8=*/true, c.limit);
    Lines lines;
    while (auto line = reader.next()) lines.push_back(*line);
    EXPECT_EQ(lines, c.expected) << c.bytes;
  }
  // The default limit: what a connector writes without a line end does not
  // grow the program beyond it, and the next line still comes whole.
  const std::string huge(3 * line_limit, 'x');
  const Lines got = all_lines(stream(huge + "\n{\"n\":1}\n", 1 << 16), true);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], std::string(line_limit, 'x') + marker);
  EXPECT_EQ(got[1], "{\"n\":1}");
  // A cut line is never JSON, whatever it began as.
  std::string array = "[";
  while (array.size() < 100) array += "1,";
  LineReader reader(stream(array + "2]\n"), true, 50);
  EXPECT_EQ(line_message(Mode::Import, *reader.next())->value("event", ""), "log");
}

TEST(LineReader, AReadErrorEndsLikeTheEnd) {
  EXPECT_EQ(all_lines(stream("a\nb", 7, /*fail_at_end=*/true), true), Lines{"a"});
}

TEST(LineMessage, EachModeItsOwnRule) {
  using J = Json;
  const J log42 = {{"event", "log"}, {"text", "42"}};
  struct Case {
    std::string line;
    Mode mode;
    std::optional<J> expected;
  };
  const Case cases[] = {
      {"42", Mode::Import, J(42)},
      {"  42\t", Mode::Import, J(42)},
      {"42", Mode::Sync, log42},
      {"42", Mode::Listing, std::nullopt},
      {"[1]", Mode::Import, J::array({1})},
      {"[1]", Mode::Sync, J({{"event", "log"}, {"text", "[1]"}})},
      {"\"text\"", Mode::Import, J("text")},
      {"null", Mode::Import, J(nullptr)},
      {R"({"event":"ledger","name":"Cash"})", Mode::Import, J({{"event", "ledger"}, {"name", "Cash"}})},
      {R"({"event":"ledger"})", Mode::Sync, J({{"event", "ledger"}})},
      {R"({"ok":true})", Mode::Listing, J({{"ok", true}})},
      {"reading ledgers", Mode::Import, J({{"event", "log"}, {"text", "reading ledgers"}})},
      {"{\"a\":1} trailing", Mode::Import, J({{"event", "log"}, {"text", "{\"a\":1} trailing"}})},
      {"   ", Mode::Import, std::nullopt},
      {"   ", Mode::Sync, std::nullopt},
      {"", Mode::Listing, std::nullopt},
      {"\u00a0log\u3000", Mode::Import, J({{"event", "log"}, {"text", "log"}})},
      // Only one JSON text filling the whole line counts: a byte-order mark
      // first makes it text.
      {"\xef\xbb\xbf{\"a\":1}", Mode::Import, J({{"event", "log"}, {"text", "\xef\xbb\xbf{\"a\":1}"}})},
      {"\xef\xbb\xbf{\"a\":1}", Mode::Sync, J({{"event", "log"}, {"text", "\xef\xbb\xbf{\"a\":1}"}})},
      {"\xef\xbb\xbf{\"a\":1}", Mode::Listing, std::nullopt},
      {"{\"a\":1}{\"b\":2}", Mode::Import, J({{"event", "log"}, {"text", "{\"a\":1}{\"b\":2}"}})},
  };
  for (const auto& c : cases) {
    auto got = line_message(c.mode, c.line);
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.line;
    if (got) {
      EXPECT_EQ(got->dump(), c.expected->dump()) << c.line;
    }
  }
}

TEST(LineMessage, ALineNestedDeeperThanArgumentsMayBeIsText) {
  const auto nested = [](std::size_t depth) {
    return std::string(depth - 1, '[') + "{}" + std::string(depth - 1, ']');
  };
  for (std::size_t depth : {std::size_t{65}, std::size_t{20000}, std::size_t{50000}}) {
    const std::string line = nested(depth);
    for (auto mode : {Mode::Import, Mode::Sync}) {
      auto got = line_message(mode, line);
      ASSERT_TRUE(got) << depth;
      EXPECT_EQ((*got)["event"], "log") << depth;
      EXPECT_EQ((*got)["text"].get<std::string>().size(), line.size()) << depth;
    }
    EXPECT_FALSE(line_message(Mode::Listing, "{\"deep\":" + line + "}")) << depth;
  }
  // 64 deep is still an event, and it copies and writes out.
  auto deepest = line_message(Mode::Import, nested(64));
  ASSERT_TRUE(deepest);
  EXPECT_TRUE(deepest->is_array());
  EXPECT_EQ(Json(*deepest).dump(), nested(64));
}

TEST(LineMessage, ObjectsPassUnchanged) {
  auto got = line_message(Mode::Import, R"({"z":1,"a":[2.5,"x"],"m":{"q":null}})");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->dump(), R"({"z":1,"a":[2.5,"x"],"m":{"q":null}})");
}

TEST(ListingResult, FirstObjectLineWins) {
  auto got = listing_result("Looking...\r\n[1]\n{\"n\":1}\n{\"n\":2}\n");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->dump(), R"({"n":1})");
  EXPECT_FALSE(listing_result("[1]\nno\n42\n"));
  // Invalid bytes are replaced, not fatal.
  got = listing_result("caf\xe9\n{\"name\":\"caf\xe9\"}\n");
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)["name"], "caf\ufffd");
}

TEST(ListingResult, LinesReadOneByOneGiveTheSameAnswer) {
  EXPECT_EQ(listing_line("caf\xe9"), std::nullopt);
  EXPECT_EQ(listing_line("{\"a\":\"caf\xe9\"}")->dump(), "{\"a\":\"caf\ufffd\"}");
  EXPECT_EQ(listing_line("[1]"), std::nullopt);
}

TEST(ReadTail, KeepsTheLastBytes) {
  std::string text;
  for (int i = 0; i < 200000; ++i) text += static_cast<char>('a' + i % 26);
  EXPECT_EQ(read_tail(stream(text, 4096), 1000), text.substr(text.size() - 1000));
  EXPECT_EQ(read_tail(stream("short", 2), 1000), "short");
  EXPECT_EQ(read_tail(stream("ab\ncd", 7, /*fail_at_end=*/true), 1000), "ab\ncd");
}

TEST(CutText, AtWholeCharactersWithTheMarker) {
  const std::string marker(cut_marker);
  struct Case {
    std::string text;
    std::size_t limit;
    std::string expected;
  };
  const Case cases[] = {
      {"short", 10, "short"},
      {"exactly", 7, "exactly"},
      {"abcdefgh", 3, "abc" + marker},
      {"ab\u20b9cd", 4, "ab" + marker},
      {"ab\u20b9cd", 5, "ab\u20b9" + marker},
      {"\U0001F600\U0001F600", 7, "\U0001F600" + marker},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    cut_text(text, c.limit);
    EXPECT_EQ(text, c.expected) << c.text << " " << c.limit;
  }
}

TEST(ImportErrors, AtMostOneMebibyteAndOnlyUtf8) {
  EXPECT_EQ(collect_import_errors(stream("line one\nline two\n", 3)), "line one\nline two\n");
  EXPECT_EQ(collect_import_errors(stream("bad \xff\n")), "");
  const std::string big(import_error_limit + 4096, 'e');
  EXPECT_EQ(collect_import_errors(stream(big, 100000)).size(), import_error_limit);
  // The cut falls inside the last character: only that character goes.
  const std::string split = std::string(import_error_limit - 1, 'e') + "\u00e9 more";
  EXPECT_EQ(collect_import_errors(stream(split, 100000)), std::string(import_error_limit - 1, 'e'));
  const std::string split4 = std::string(import_error_limit - 2, 'e') + "\U0001F600";
  EXPECT_EQ(collect_import_errors(stream(split4, 100000)), std::string(import_error_limit - 2, 'e'));
  // Invalid bytes before the cut still empty the text.
  EXPECT_EQ(collect_import_errors(stream("\xff" + big, 100000)), "");
}

TEST(SyncErrors, LastTwelveLines) {
  std::string text;
  for (int i = 1; i <= 15; ++i) text += "line " + std::to_string(i) + "\r\n";
  std::string expected;
  for (int i = 4; i <= 15; ++i) expected += (i > 4 ? "\n" : "") + ("line " + std::to_string(i));
  EXPECT_EQ(collect_last_lines(stream(text)), expected);
}

}  // namespace
}  // namespace zv::tally

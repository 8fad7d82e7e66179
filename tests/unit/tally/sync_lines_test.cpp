// What the sync keeps of its connector's lines and error text.

#include <gtest/gtest.h>

#include <string>

#include "tally/sync_lines.hpp"

namespace zv::tally {
namespace {

const std::string key = "abcd_Secret42";
const std::string mark(key_mark);
const std::string marker(cut_marker);

TEST(HideKey, EveryOccurrenceAndACutBeginning) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"no key here", "no key here"},
      {key, mark},
      {"key=" + key + ", again " + key + key, "key=" + mark + ", again " + mark + mark},
      // A cut that left the key's first part just before the marker.
      {"sending with abcd_Sec" + marker, "sending with " + mark + marker},
      {"sending with a" + marker, "sending with " + mark + marker},
      // Without a cut, a piece of the key at the end is the connector's own text.
      {"sending with abcd_Sec", "sending with abcd_Sec"},
  };
  for (const auto& c : cases) EXPECT_EQ(hide_key(c.text, key), c.expected) << c.text;
}

TEST(SyncLineEvent, TheKeyNeverStays) {
  struct Case {
    std::string line;
    Json expected;
  };
  const Case cases[] = {
      {"token is " + key, {{"event", "log"}, {"text", "token is " + mark}}},
      {"{\"event\":\"auth\",\"token\":\"" + key + "\"}", {{"event", "auth"}, {"token", mark}}},
      // Escaped in JSON text: hidden once read.
      {"{\"event\":\"auth\",\"token\":\"\\u0061bcd_Secret42\"}", {{"event", "auth"}, {"token", mark}}},
      {"{\"event\":\"x\",\"" + key + "\":[{\"k\":\"" + key + "!\"}]}",
       {{"event", "x"}, {mark, Json::array({{{"k", mark + "!"}}})}}},
      {"[\"" + key + "\"]", {{"event", "log"}, {"text", "[\"" + mark + "\"]"}}},
  };
  for (const auto& c : cases) {
    auto got = sync_line_event(c.line, key);
    ASSERT_TRUE(got) << c.line;
    EXPECT_EQ(*got, c.expected) << c.line;
    EXPECT_EQ(got->dump().find(key), std::string::npos);
  }
  EXPECT_FALSE(sync_line_event("   ", key));
}

TEST(SyncLineEvent, ALongLineIsKeptAsACutLogLine) {
  const std::string line = "{\"event\":\"sent\",\"ledgers\":\"" + std::string(100000, 'L') + key + "\"}";
  auto got = sync_line_event(line, key);
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)["event"], "log");
  const std::string text = (*got)["text"];
  EXPECT_TRUE(text == line.substr(0, sync_event_limit) + marker);  // (not printed: 8 KiB)
  // A key that sat at the cut is gone too, before and after the cut.
  for (std::size_t before : {sync_event_limit - 6, sync_event_limit - 13, sync_event_limit - 1}) {
    const std::string cut = (*sync_line_event(std::string(before, 'x') + key + "yyyy", key))["text"];
    EXPECT_TRUE(cut.starts_with(std::string(before, 'x'))) << before;
    EXPECT_TRUE(cut.ends_with(marker)) << before;
    EXPECT_LE(cut.size(), sync_event_limit + marker.size()) << before;
    for (std::size_t length = 2; length <= key.size(); ++length)
      EXPECT_EQ(cut.find(key.substr(key.size() - length)), std::string::npos) << before;
  }
  // Within the limit an event stays whole.
  const std::string fits = "{\"event\":\"sent\",\"n\":\"" + std::string(sync_event_limit - 30, 'n') + "\"}";
  EXPECT_EQ((*sync_line_event(fits, key))["event"], "sent");
}

TEST(SyncErrorText, KeyHiddenBeforeTheCut) {
  // The last 601 characters would begin inside the key if it were cut first.
  const std::string text = "x" + key + std::string(601 - 5, 'e');
  const std::string got = sync_error_text(text, key);
  EXPECT_EQ(got.find("Secret42"), std::string::npos);
  EXPECT_EQ(got.find("42"), std::string::npos);
  EXPECT_EQ(got.size(), 601u);
}

TEST(SameValue, MembersInAnyOrder) {
  struct Case {
    Json a, b;
    bool same;
  };
  const Case cases[] = {
      {Json::parse(R"({"a":1,"b":{"c":[1,{"d":2,"e":3}]}})"),
       Json::parse(R"({"b":{"c":[1,{"e":3,"d":2}]},"a":1})"), true},
      {Json::parse(R"([1,2])"), Json::parse(R"([2,1])"), false},
      {Json::parse(R"({"a":1})"), Json::parse(R"({"a":1,"b":null})"), false},
      {Json(1), Json(1.0), true},
      {Json(nullptr), Json(nullptr), true},
      {Json("a"), Json::parse(R"(["a"])"), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(same_value(c.a, c.b), c.same) << c.a.dump() << " " << c.b.dump();
    EXPECT_EQ(same_value(c.b, c.a), c.same) << c.b.dump() << " " << c.a.dump();
  }
}

}  // namespace
}  // namespace zv::tally

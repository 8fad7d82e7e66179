/*
 * Checks how a command's arguments are read from JSON and how bad ones are refused. Most tests
 * build an Arguments from literal text and ask for one value by name and type. The outer result
 * says whether the argument was acceptable, while an optional one also has an inner value that is
 * empty when the argument is absent or null. The last tests go through parse_arguments, which
 * takes the raw body and limits its form and depth before any single argument is read.
 */
#include "commands/arguments.hpp"

#include <gtest/gtest.h>

namespace zv::commands {
namespace {

// The text must be valid JSON, since the parse throws otherwise; broken bodies are tested through
// parse_arguments. The name "cmd" turns up in the expected error sentences.
Arguments args(const char* json) { return Arguments("cmd", Json::parse(json)); }

TEST(Arguments, Text) {
  EXPECT_EQ(args(R"({"mode":"copy"})").text("mode").value(), "copy");
  EXPECT_EQ(args(R"({"mode":""})").text("mode").value(), "");
  // Names are case-sensitive, so "Mode" counts as missing. Missing, null and wrongly typed all
  // give the same sentence.
  for (const char* bad : {R"({})", R"({"Mode":"copy"})", R"({"mode":null})", R"({"mode":3})"}) {
    auto r = args(bad).text("mode");
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "The command cmd needs the argument \"mode\" as text.");
  }
}

TEST(Arguments, OptionalTextAcceptsAbsentAndNull) {
  EXPECT_FALSE(args(R"({})").optional_text("printer").value());
  EXPECT_FALSE(args(R"({"printer":null})").optional_text("printer").value());
  EXPECT_EQ(args(R"({"printer":"Till"})").optional_text("printer").value(), "Till");
  // Without value() this looks at the outer result: a list is an error, not an absent printer.
  EXPECT_FALSE(args(R"({"printer":["Till"]})").optional_text("printer"));
}

// Numbers built in the program are signed; a page's arrive unsigned.
TEST(Arguments, SignedAndUnsignedWholeNumbersReadAlike) {
  // The negative numbers must be caught by the range check and not wrap round to large unsigned
  // ones.
  const Json built = {{"port", 9000}, {"bytes", {27, 64, 255}}, {"low", -1}, {"bad", {1, -2}}};
  const Arguments from_program("cmd", built);
  EXPECT_EQ(from_program.optional_port("port").value(), 9000);
  EXPECT_EQ(from_program.bytes("bytes").value(), (std::vector<std::uint8_t>{27, 64, 255}));
  EXPECT_FALSE(from_program.optional_port("low"));
  EXPECT_FALSE(from_program.bytes("bad"));
}

TEST(Arguments, Ports) {
  EXPECT_FALSE(args(R"({})").optional_port("port").value());
  EXPECT_FALSE(args(R"({"port":null})").optional_port("port").value());
  // Port 0 is a value of its own and differs from no port at all.
  EXPECT_EQ(args(R"({"port":0})").optional_port("port").value(), 0);
  EXPECT_EQ(args(R"({"port":65535})").optional_port("port").value(), 65535);
  for (const char* bad : {R"({"port":65536})", R"({"port":70000})", R"({"port":-1})",
                          R"({"port":9000.5})", R"({"port":"9000"})", R"({"port":true})"}) {
    auto r = args(bad).optional_port("port");
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(),
              "The command cmd needs the argument \"port\" as a whole number from 0 to 65535.");
  }
}

TEST(Arguments, Bytes) {
  EXPECT_EQ(args(R"({"data":[0,27,64,255]})").bytes("data").value(),
            (std::vector<std::uint8_t>{0, 27, 64, 255}));
  // An empty list is a valid answer, whereas null and a missing argument are refused below: bytes
  // are not optional.
  EXPECT_TRUE(args(R"({"data":[]})").bytes("data").value().empty());
  for (const char* bad : {R"({"data":[256]})", R"({"data":[1,-1]})", R"({"data":"ESC @"})",
                          R"({"data":[1.5]})", R"({"data":null})", R"({})", R"({"data":[[1]]})"}) {
    auto r = args(bad).bytes("data");
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(),
              "The command cmd needs the argument \"data\" as a list of whole numbers from 0 to 255.");
  }
}

TEST(Arguments, BooleansAndValues) {
  EXPECT_EQ(args(R"({"history":true})").optional_boolean("history").value(), true);
  EXPECT_FALSE(args(R"({})").optional_boolean("history").value());
  EXPECT_FALSE(args(R"({"history":1})").optional_boolean("history"));
  // The result is dereferenced within the same expression, while the temporary Arguments still
  // exists.
  EXPECT_EQ(*args(R"({"map":{"a":[1]}})").value("map").value(), Json::parse(R"({"a":[1]})"));
  // Unlike the optional readers, value() takes null as a value that is present; only a missing
  // name fails.
  EXPECT_TRUE(args(R"({"map":null})").value("map").value()->is_null());
  EXPECT_FALSE(args(R"({})").value("map"));
}

TEST(Arguments, Channels) {
  struct Recorder : Channel {
    bool send(const Json&) override { return true; }
  };
  // Filled in by the lambda below, to prove that the number in the marker is the one looked up.
  std::uint64_t asked = 0;
  Arguments with_channel("tally_import", Json::parse(R"({"onEvent":{"__zentavoChannel":7}})"),
                         [&](std::uint64_t id) {
                           asked = id;
                           return std::make_shared<Recorder>();
                         });
  EXPECT_TRUE(with_channel.channel("onEvent"));
  EXPECT_EQ(asked, 7u);
  // This lookup would hand out a channel for any number, so the refusal can only come from the
  // object lacking the marker's key.
  Arguments forged("tally_import", Json::parse(R"({"onEvent":{"id":7}})"),
                   [](std::uint64_t) { return std::make_shared<Recorder>(); });
  EXPECT_FALSE(forged.channel("onEvent"));
  // Here the marker is well formed but the lookup finds nothing, and the null pointer must become
  // an error.
  Arguments unknown("tally_import", Json::parse(R"({"onEvent":{"__zentavoChannel":8}})"),
                    [](std::uint64_t) { return std::shared_ptr<Channel>(); });
  EXPECT_FALSE(unknown.channel("onEvent"));
}

TEST(Arguments, BodyMustBeOneObject) {
  // An empty body and a bare null both stand for a command called without arguments.
  EXPECT_EQ(parse_arguments("c", "").value(), Json::object());
  EXPECT_EQ(parse_arguments("c", "null").value(), Json::object());
  EXPECT_EQ(parse_arguments("c", R"({"a":1})").value(), Json::parse(R"({"a":1})"));
  // The list covers other JSON types, an unfinished object, a byte that is not UTF-8, and two
  // documents in one body.
  for (const char* bad : {"[1]", "\"text\"", "{", "{\"a\":\"\xff\"}", "{} {}"}) {
    auto r = parse_arguments("c", bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "The command c needs its arguments as one object.");
  }
}

// The object is the first level and the lists make up the rest: nested(3) gives {"map":[[]]}. The
// depth must be at least 1, or the subtraction wraps round.
std::string nested(std::size_t depth) {
  return "{\"map\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
}

TEST(Arguments, NestingIsLimited) {
  // At the limit the document is read whole.
  auto deepest = parse_arguments("tally_import", nested(max_argument_depth));
  ASSERT_TRUE(deepest) << deepest.error();
  std::size_t depth = 1;  // the object itself
  // Walks inwards through the first element of each list until one is empty. For nested(3) the
  // count goes from 1 to 2 at the outer list and to 3 at the inner one.
  for (const Json* at = &(*deepest)["map"]; at != nullptr; at = at->empty() ? nullptr : &at->front())
    ++depth;
  EXPECT_EQ(depth, max_argument_depth);
  // One level more, or 200,000 more, is an argument error, not a crash.
  for (std::size_t too_deep : {max_argument_depth + 1, std::size_t{200000}}) {
    auto r = parse_arguments("tally_import", nested(too_deep));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "The command tally_import needs its arguments nested no more than 64 "
                         "levels deep.");
  }
  // Deep objects count as arrays do; depth inside strings does not count.
  std::string objects;
  // Seventy objects inside each other are past the limit of 64 without a single list.
  for (std::size_t i = 0; i < 70; ++i) objects += "{\"a\":";
  objects += "1" + std::string(70, '}');
  EXPECT_FALSE(parse_arguments("c", objects));
  EXPECT_TRUE(parse_arguments("c", "{\"html\":\"" + std::string(100000, '[') + "\"}"));
}

}  // namespace
}  // namespace zv::commands

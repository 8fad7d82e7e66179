#include <gtest/gtest.h>

#include <string>

#include "tally/connector_rules.hpp"
#include "tally/import.hpp"

namespace zv::tally {
namespace {

TEST(IsAllowedServer, FollowsTheAddressRules) {
  struct Case {
    const char* address;
    bool allowed;
  };
  const Case cases[] = {
      {"HTTPS://Books.Example.COM:8443/api/v1", true},
      {"https://zentavo.example", true},
      {"https://192.168.1.5/api", true},
      {"http://192.168.1.5/api", false},
      {"http://localhost", true},
      {"http://localhost:3000/api", true},
      {"HTTP://LOCALHOST:1/x", true},
      {"http://127.0.0.1:8080/api/", true},
      {"http://[::1]:9/api", true},
      {"http://[0:0:0:0:0:0:0:1]/api", true},  // the parser writes it as [::1]
      {"http://0x7f.0.0.1/", true},             // IPv4 forms come out as 127.0.0.1
      {"http://[::ffff:127.0.0.1]/", false},
      {"http://127.0.0.2/", false},
      {"http://localhost.evil.example/", false},
      {"http://127.0.0.1.evil.example/", false},
      {"http://evil.example/127.0.0.1", false},
      {"http://localhost@evil.example/", false},
      {"http://evil.example#@localhost", false},
      {"ftp://localhost/", false},
      {"ws://localhost/", false},
      {"file:///tmp/books", false},
      {"not a url", false},
      {"", false},
      {"//localhost/api", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_allowed_server(c.address), c.allowed) << c.address;
}

TEST(TailText, KeepsTheLast601Characters) {
  EXPECT_EQ(tail_text(std::string(600, 'a')), std::string(600, 'a'));
  EXPECT_EQ(tail_text(std::string(601, 'a')), std::string(601, 'a'));
  EXPECT_EQ(tail_text("x" + std::string(601, 'a')), std::string(601, 'a'));
  EXPECT_EQ(tail_text(std::string(700, 'b') + "\n"), std::string(601, 'b'));
  EXPECT_EQ(tail_text(""), "");
  EXPECT_EQ(tail_text(" \t\n"), "");
}

TEST(TailText, CountsCharactersNotBytes) {
  std::string rupees;
  for (int i = 0; i < 602; ++i) rupees += "\u20b9";  // three bytes each
  std::string expected;
  for (int i = 0; i < 601; ++i) expected += "\u20b9";
  EXPECT_EQ(tail_text(rupees), expected);
  // Unicode white space at both ends goes too.
  EXPECT_EQ(tail_text("\u3000\u00a0 caf\u00e9 \u2028\n"), "caf\u00e9");
  // A cut never splits a character: the 4-byte one at the end counts once.
  EXPECT_EQ(tail_text("zz" + std::string(600, 'a') + "\U0001F600"),
            std::string(600, 'a') + "\U0001F600");
}

TEST(TrimWhiteSpace, UnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim_white_space("\u0085\u2003x y\u205f"), "x y");
  EXPECT_EQ(trim_white_space("\u200bx"), "\u200bx");  // zero-width space is not White_Space
}

TEST(CommandLines, ModeArgumentsFollowTheLeadingOnes) {
  const ConnectorCommand engine{"/opt/z/zentavo-engine", {"--tally-connector"}};
  const ConnectorCommand standalone{"/opt/z/Zentavo-Tally-Connector", {}};
  using V = std::vector<std::string>;
  EXPECT_EQ(listing_arguments(engine, 9000), (V{"--tally-connector", "--list", "--json", "--port", "9000"}));
  EXPECT_EQ(listing_arguments(standalone, 0), (V{"--list", "--json", "--port", "0"}));
  EXPECT_EQ(import_arguments(engine, "AB-12", "https://x.example", 9001, false),
            (V{"--tally-connector", "--json", "--code", "AB-12", "--map", "-", "--server",
               "https://x.example", "--port", "9001"}));
  EXPECT_EQ(import_arguments(standalone, "c", "http://localhost", 65535, true),
            (V{"--json", "--code", "c", "--map", "-", "--server", "http://localhost", "--port",
               "65535", "--history"}));
  EXPECT_EQ(sync_arguments(engine, "https://x.example", 9000),
            (V{"--tally-connector", "--sync", "--server", "https://x.example", "--port", "9000"}));
}

TEST(ImportChecks, CodeThenMapThenServer) {
  struct Case {
    std::string code;
    commands::Json map;
    std::string server;
    const char* error;  // nullptr: accepted
  };
  const auto object = commands::Json::object();
  const Case cases[] = {
      {"AB-12-cd", object, "https://books.example", nullptr},
      {std::string(20, 'a'), object, "http://127.0.0.1:5000/api", nullptr},
      {std::string(21, 'a'), object, "https://books.example", "That pairing code is not valid."},
      {"", object, "https://books.example", "That pairing code is not valid."},
      {"AB 12", object, "https://books.example", "That pairing code is not valid."},
      {"AB_12", object, "https://books.example", "That pairing code is not valid."},
      {"caf\u00e9", object, "https://books.example", "That pairing code is not valid."},
      {"AB", commands::Json::array(), "https://books.example", "No company was chosen."},
      {"AB", "company", "https://books.example", "No company was chosen."},
      {"AB", nullptr, "https://books.example", "No company was chosen."},
      {"A B", commands::Json::array(), "ftp://x", "That pairing code is not valid."},
      {"AB", object, "http://192.168.1.5/api", "Zentavo's address is not one this app sends books to."},
      {"AB", "x", "ftp://x", "No company was chosen."},
  };
  for (const auto& c : cases) {
    ImportRequest request{.code = c.code, .map = c.map, .server = c.server};
    auto checked = check_import_request(request);
    if (c.error == nullptr) {
      EXPECT_TRUE(checked) << c.code;
    } else {
      ASSERT_FALSE(checked) << c.code;
      EXPECT_EQ(checked.error(), c.error) << c.code;
    }
  }
}

TEST(ImportMap, CompactWithKeysInByteOrder) {
  auto map = commands::Json::parse(R"({"b": 1, "a": {"z": [1, 2], "B": "x"}, "\u00e9": true, "A": null})");
  EXPECT_EQ(map_text(map), "{\"A\":null,\"a\":{\"B\":\"x\",\"z\":[1,2]},\"b\":1,\"\u00e9\":true}");
}

}  // namespace
}  // namespace zv::tally

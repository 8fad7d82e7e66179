#include "commands/access_rules.hpp"

#include <gtest/gtest.h>

namespace zv::commands {
namespace {

const AccessRules rules{"zentavo://localhost",
                        {"https://app.zentavo.example", "https://books.zentavo.example/",
                         "https://help.velmorant.example"}};

TEST(AccessRules, Origins) {
  struct Case {
    const char* origin;
    bool allowed;
  };
  const Case cases[] = {
      {"zentavo://localhost", true},
      {"http://127.0.0.1", true},
      {"http://127.0.0.1:8080", true},
      {"http://127.0.0.1:51234", true},
      {"http://localhost", true},
      {"http://localhost:3000", true},
      {"https://app.zentavo.example", true},
      {"https://books.zentavo.example", true},
      {"https://help.velmorant.example", true},
      // http only for the local engine; https only for the hosted ones.
      {"https://127.0.0.1", false},
      {"https://localhost:8443", false},
      {"http://app.zentavo.example", false},
      {"https://app.zentavo.example:8443", false},
      // Look-alikes.
      {"http://127.0.0.2", false},
      {"http://localhost.evil.example", false},
      {"https://app.zentavo.example.evil.example", false},
      {"https://evil.example", false},
      {"http://[::1]:8080", false},
      {"zentavo://elsewhere", false},
      {"file://", false},
      // Not origins at all.
      {"null", false},
      {"", false},
      {"http://127.0.0.1:8080/page", false},
      {"http://user@127.0.0.1", false},
      {"127.0.0.1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(origin_allowed(rules, c.origin), c.allowed) << c.origin;
}

TEST(AccessRules, OnlyTheMainWindowMayCall) {
  EXPECT_TRUE(call_allowed(rules, "main", "http://127.0.0.1:9"));
  EXPECT_FALSE(call_allowed(rules, "render-1", "http://127.0.0.1:9"));
  EXPECT_FALSE(call_allowed(rules, "Main", "http://127.0.0.1:9"));
}

}  // namespace
}  // namespace zv::commands

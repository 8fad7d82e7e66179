/*
 * Checks which page origins and windows may call the program's commands. A fixed set of rules is
 * put to origin_allowed and call_allowed with tables of origins, first with loopback pages allowed
 * on any port, then with the engine's origin alone. LiveAccessRules is driven through its mode
 * changes and the engine's start, and current() is asked again after each step, because a snapshot
 * does not follow later changes.
 */
#include "commands/access_rules.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace zv::commands {
namespace {

// One hosted origin ends in a slash on purpose: a page's origin carries none, and the two must
// still match. The constant is shared by the tests, so one that needs other rules works on a copy.
const AccessRules rules{"zentavo://localhost",
                        {"https://app.zentavo.example", "https://books.zentavo.example/",
                         "https://help.velmorant.example"},
                        LoopbackPages::AnyPort};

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

TEST(AccessRules, LocalModeLetsOnlyTheEnginesOriginThrough) {
  AccessRules local = rules;
  local.loopback = LoopbackPages::EngineOnly;
  struct Case {
    const char* engine;  // the engine's origin as the rules know it
    const char* origin;
    bool allowed;
  };
  const Case cases[] = {
      // Before the engine answers, no loopback page may call.
      {"", "http://127.0.0.1:41234", false},
      {"", "http://localhost:41234", false},
      // Then its own origin only: not another port, not the other name.
      {"http://127.0.0.1:41234", "http://127.0.0.1:41234", true},
      {"http://127.0.0.1:41234/", "http://127.0.0.1:41234", true},
      {"http://127.0.0.1:41234", "http://127.0.0.1:41235", false},
      {"http://127.0.0.1:41234", "http://127.0.0.1", false},
      {"http://127.0.0.1:41234", "http://localhost:41234", false},
      {"http://127.0.0.1:41234", "https://127.0.0.1:41234", false},
      // The packed pages and the https origins as in cloud mode.
      {"", "zentavo://localhost", true},
      {"", "https://app.zentavo.example", true},
      {"http://127.0.0.1:41234", "https://evil.example", false},
  };
  for (const auto& c : cases) {
    // Only the engine's origin changes from case to case. Empty means it is not known yet, which
    // shuts out loopback pages but not the packed or hosted ones.
    local.engine_origin = c.engine;
    EXPECT_EQ(origin_allowed(local, c.origin), c.allowed) << c.engine << " / " << c.origin;
  }
}

TEST(AccessRules, RulesNeverToldTheModeRefuseLoopbackPagesUntilTheEngineIsKnown) {
  // Closed by default: nothing of local mode depends on a step that widens
  // the rules being remembered.
  LiveAccessRules live(AccessRules{"zentavo://localhost", {"https://app.zentavo.example"}});
  // The rules above were built without a loopback setting, so this shows the default: no loopback
  // page passes, with or without a port.
  for (const char* origin : {"http://127.0.0.1:5000", "http://localhost:5000", "http://127.0.0.1"})
    EXPECT_FALSE(origin_allowed(*live.current(), origin)) << origin;
  EXPECT_TRUE(origin_allowed(*live.current(), "zentavo://localhost"));
  live.engine_started("http://127.0.0.1:5000/");
  EXPECT_TRUE(origin_allowed(*live.current(), "http://127.0.0.1:5000"));
  EXPECT_FALSE(origin_allowed(*live.current(), "http://127.0.0.1:5001"));
  // Cloud mode opens the other ports again even though an engine has been named.
  live.cloud_mode();
  EXPECT_TRUE(origin_allowed(*live.current(), "http://127.0.0.1:5001"));
}

TEST(AccessRules, LiveRulesLearnTheEngineFromAnyThread) {
  LiveAccessRules live(rules);
  // Kept until the end of the test to show that changes replace the current rules and leave a
  // snapshot already handed out as it was.
  auto cloud = live.current();
  EXPECT_TRUE(origin_allowed(*cloud, "http://127.0.0.1:5000"));

  live.local_mode();
  EXPECT_FALSE(origin_allowed(*live.current(), "http://127.0.0.1:5000"));
  EXPECT_TRUE(origin_allowed(*live.current(), "zentavo://localhost"));
  // Text that is not an address must not open anything: the loopback page stays refused as before.
  live.engine_started("not an address");
  EXPECT_FALSE(origin_allowed(*live.current(), "http://127.0.0.1:5000"));

  std::thread start([&] { live.engine_started("http://127.0.0.1:5000/"); });
  // Joining first makes the other thread's change visible here, so the checks below cannot run
  // ahead of it.
  start.join();
  EXPECT_TRUE(origin_allowed(*live.current(), "http://127.0.0.1:5000"));
  EXPECT_FALSE(origin_allowed(*live.current(), "http://127.0.0.1:5001"));
  // A snapshot taken earlier keeps the rules it had.
  EXPECT_TRUE(origin_allowed(*cloud, "http://127.0.0.1:5001"));
}

// The origin passes under these rules, so the window's label alone decides. It is compared
// exactly: "Main" is not "main".
TEST(AccessRules, OnlyTheMainWindowMayCall) {
  EXPECT_TRUE(call_allowed(rules, "main", "http://127.0.0.1:9"));
  EXPECT_FALSE(call_allowed(rules, "render-1", "http://127.0.0.1:9"));
  EXPECT_FALSE(call_allowed(rules, "Main", "http://127.0.0.1:9"));
}

}  // namespace
}  // namespace zv::commands

// The sync's event list and its restart wait.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tally/sync.hpp"

namespace zv::tally {
namespace {

using namespace std::chrono_literals;

// Checks how a sync files its events and how a pending restart wait ends. Each test builds its own
// Sync whose services find no connector, no engine address and no data folder, so the tests supply
// the events themselves. An event is handed in with a generation number, and the list is read back
// through the sync's status. Starting or stopping moves the generation on, which is what shuts out
// late events and cuts a wait short.
std::shared_ptr<Sync> make_sync() {
  return std::make_shared<Sync>(SyncServices{
      .locate = []() -> Result<ConnectorCommand> { return fail("no connector here"); },
      .engine_url = [] { return std::optional<std::string>(); },
      .app_data_dir = []() -> Result<std::filesystem::path> { return fail("no data folder"); },
  });
}

Json recent(Sync& sync) { return sync_status(sync)["recent"]; }

TEST(SyncRecordEvent, AtIsSetAndReplaced) {
  auto sync = make_sync();
  // Milliseconds since the epoch, the unit "at" is compared in below; the 5 passed in would fall
  // far short of it.
  const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  const auto now = current_generation(*sync);
  record_event(*sync, now, Json{{"event", "sent"}, {"at", 5}});
  record_event(*sync, now, Json::array({1, 2}));
  const Json list = recent(*sync);
  ASSERT_EQ(list.size(), 2u);
  ASSERT_TRUE(list[0]["at"].is_number_integer());
  EXPECT_GE(list[0]["at"].get<std::int64_t>(), before);
  EXPECT_EQ(list[1], Json::array({1, 2}));  // only objects get "at"
  EXPECT_EQ(sync_status(*sync)["lastEvent"], list[1]);
}

TEST(SyncRecordEvent, RepeatedWaitingOrIdleKeepsOnlyTheLatest) {
  auto sync = make_sync();
  const Json events[] = {
      {{"event", "waiting"}, {"reason", "a"}, {"n", 1}},
      {{"event", "waiting"}, {"reason", "a"}, {"n", 2}},  // replaces 1
      {{"event", "waiting"}, {"reason", "b"}, {"n", 3}},
      {{"event", "idle"}, {"n", 4}},
      {{"event", "idle"}, {"reason", nullptr}, {"n", 5}},  // missing equals null: replaces 4
      {{"event", "sent"}, {"n", 6}},
      {{"event", "sent"}, {"n", 7}},  // other events are all kept
      {{"event", "idle"}, {"reason", {{"a", 1}, {"b", {2, {{"c", 3}, {"d", 4}}}}}}, {"n", 8}},
      // The same reason with its members in another order: replaces 8.
      {{"event", "idle"}, {"reason", {{"b", {2, {{"d", 4}, {"c", 3}}}}, {"a", 1}}}, {"n", 9}},
      {{"event", "idle"}, {"reason", {{"b", {{"d", 4}, 2}}, {"a", 1}}}, {"n", 10}},  // array order counts
  };
  const auto now = current_generation(*sync);
  for (const auto& e : events) record_event(*sync, now, e);
  std::vector<int> kept;
  for (const auto& e : recent(*sync)) kept.push_back(e["n"].get<int>());
  // An event is compared with the one just before it: 3 stays after 2 because its reason differs,
  // and 10 stays after 9 because its array is ordered differently.
  EXPECT_EQ(kept, (std::vector<int>{2, 3, 5, 6, 7, 9, 10}));
}

TEST(SyncRecordEvent, AtMostFiftyOldestFirst) {
  auto sync = make_sync();
  // Sixty events numbered 0 to 59 against room for 50: 0 to 9 fall off the front, so the list
  // begins at 10.
  for (int i = 0; i < 60; ++i) record_event(*sync, current_generation(*sync), Json{{"event", "log"}, {"n", i}});
  const Json list = recent(*sync);
  ASSERT_EQ(list.size(), 50u);
  EXPECT_EQ(list.front()["n"], 10);
  EXPECT_EQ(list.back()["n"], 59);
}

TEST(SyncRecordEvent, AnOlderGenerationIsDropped) {
  auto sync = make_sync();
  const auto first = current_generation(*sync);
  // Stopping moves the generation on even though nothing was started, so the number in first is
  // now stale.
  stop_sync(*sync, /*forget=*/false);
  record_event(*sync, first, Json{{"event", "late"}});
  EXPECT_TRUE(recent(*sync).empty());
  record_event(*sync, current_generation(*sync), Json{{"event", "now"}});
  EXPECT_EQ(recent(*sync).size(), 1u);
}

TEST(SyncWaitForRestart, TheFullTimePasses) {
  auto sync = make_sync();
  const auto began = std::chrono::steady_clock::now();
  EXPECT_TRUE(wait_for_restart(current_generation(*sync), 200ms));
  EXPECT_GE(std::chrono::steady_clock::now() - began, 200ms);
}

TEST(SyncWaitForRestart, AStartOrStopEndsTheWaitAtOnce) {
  for (bool by_start : {false, true}) {
    auto sync = make_sync();
    // Read before the thread exists, so the start or stop cannot already be counted in it.
    const auto generation = current_generation(*sync);
    // Declared after sync, so it is joined before sync is released at the end of each round.
    std::jthread other([&] {
      std::this_thread::sleep_for(100ms);
      if (by_start)
        start_sync(*sync, SyncConfig{"t", "https://a.example", 9000}, "/nonexistent");
      else
        stop_sync(*sync, /*forget=*/true);
    });
    const auto began = std::chrono::steady_clock::now();
    EXPECT_FALSE(wait_for_restart(generation, 60s)) << by_start;
    // Far below the 60s asked for, yet roomy enough for a slow machine: only a wait that was woken
    // can pass.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 10s) << by_start;
  }
}

}  // namespace
}  // namespace zv::tally

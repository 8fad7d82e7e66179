#include <gtest/gtest.h>

#include <algorithm>

#include "backup/schedule.hpp"

namespace zv::backup {
namespace {

constexpr Seconds hour = 3600, day = 86400;
// A Monday, 00:00 UTC (2026-12-14).
constexpr Seconds monday = 1797206400;

TEST(BackupSchedule, DueShortlyAfterStartOnlyWhenTheNewestIsOlderThanADay) {
  const ScheduleRules rules;  // 2 minutes, a day, a week
  const Seconds ready = monday + 10 * hour;
  struct Case {
    std::optional<Seconds> newest;
    Seconds due;
  } cases[] = {
      {std::nullopt, ready + 120},            // none yet
      {ready - 2 * day, ready + 120},         // long ago
      {ready - day + 60, ready + 120},        // a day old by the time the delay is over
      {ready - 3 * hour, ready - 3 * hour + day},  // fresh: a day after it
  };
  for (const auto& c : cases) EXPECT_EQ(next_backup_due(c.newest, ready, rules), c.due);

  EXPECT_TRUE(backup_due_at_exit(std::nullopt, ready, rules));
  EXPECT_TRUE(backup_due_at_exit(ready - day, ready, rules));
  EXPECT_FALSE(backup_due_at_exit(ready - day + 1, ready, rules));

  EXPECT_TRUE(restore_check_due(std::nullopt, ready, rules));
  EXPECT_FALSE(restore_check_due(ready - 6 * day, ready, rules));
  EXPECT_TRUE(restore_check_due(ready - 7 * day, ready, rules));
}

std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

TEST(BackupRetention, KeepsSevenDailyAndFourWeekly) {
  // Two backups a day (02:00 and 14:00) for 60 days up to Monday the 14th.
  std::vector<Held> held;
  for (int d = 59; d >= 0; --d)
    for (Seconds h : {2 * hour, 14 * hour}) {
      const Seconds t = monday - d * day + h;
      held.push_back({std::to_string(t), t, true});
    }
  const auto removed = backups_to_remove(held);
  std::vector<std::string> kept;
  for (const auto& h : held)
    if (std::find(removed.begin(), removed.end(), h.name) == removed.end()) kept.push_back(h.name);
  // Daily: the 14:00 of the last 7 days. Weekly: the newest of this week
  // (Monday's, counted already) and of the three weeks before (Sundays; the
  // last one is a daily one too).
  std::vector<std::string> expected;
  for (int d = 0; d < 7; ++d) expected.push_back(std::to_string(monday - d * day + 14 * hour));
  for (int w = 2; w <= 3; ++w)
    expected.push_back(std::to_string(monday - (7 * w - 6) * day + 14 * hour));
  EXPECT_EQ(sorted(kept), sorted(expected));
}

TEST(BackupRetention, NothingGoesWithoutANewerGoodOne) {
  // Only failed ones: all stay. A failed newest keeps the older good ones.
  const std::vector<Held> failed{{"a", monday, false}, {"b", monday + day, false}};
  EXPECT_TRUE(backups_to_remove(failed).empty());

  std::vector<Held> held;
  for (int d = 0; d < 40; ++d) held.push_back({"good" + std::to_string(d), monday + d * day, true});
  held.push_back({"failed-newest", monday + 41 * day, false});
  const auto removed = backups_to_remove(held);
  EXPECT_EQ(std::count(removed.begin(), removed.end(), "failed-newest"), 0);
  EXPECT_EQ(std::count(removed.begin(), removed.end(), "good39"), 0);
  // A failed one older than a good one has been replaced.
  held.push_back({"failed-old", monday + 38 * day + hour, false});
  const auto again = backups_to_remove(held);
  EXPECT_EQ(std::count(again.begin(), again.end(), "failed-old"), 1);
}

}  // namespace
}  // namespace zv::backup

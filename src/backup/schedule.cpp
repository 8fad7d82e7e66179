/*
 * Works out from times alone when a backup or a check is due and which backups can go. Nothing
 * here reads a clock or touches a file: callers pass in the times and get back a time, a yes or
 * no, or names to remove.
 */
#include "backup/schedule.hpp"

#include <algorithm>
#include <set>

namespace zv::backup {

namespace {

constexpr Seconds day_seconds = 86400;

// Rounds down below zero too, where plain division rounds towards zero: second -1 gives day -1,
// not day 0.
Seconds floor_div(Seconds value, Seconds by) {
  return value >= 0 ? value / by : -((-value + by - 1) / by);
}

Seconds day_of(Seconds at) { return floor_div(at, day_seconds); }
// 1970-01-01 was a Thursday: three days on, weeks start on a Monday.
Seconds week_of(Seconds at) { return floor_div(day_of(at) + 3, 7); }

}  // namespace

Seconds next_backup_due(std::optional<Seconds> newest_good, Seconds engine_ready,
                        const ScheduleRules& rules) {
  const Seconds earliest = engine_ready + rules.first_delay.count();
  if (!newest_good) return earliest;
  // With the default rules, an engine ready at 1000 and a good backup from 500 give max(1120,
  // 86900), so 86900.
  return std::max(earliest, *newest_good + static_cast<Seconds>(rules.interval.count()));
}

bool backup_due_at_exit(std::optional<Seconds> newest_good, Seconds now,
                        const ScheduleRules& rules) {
  return !newest_good || now - *newest_good >= rules.interval.count();
}

bool restore_check_due(std::optional<Seconds> last_check, Seconds now, const ScheduleRules& rules) {
  return !last_check || now - *last_check >= rules.check_interval.count();
}

std::vector<std::string> backups_to_remove(const std::vector<Held>& held,
                                           const Retention& retention) {
  std::vector<const Held*> good;
  for (const auto& h : held)
    if (h.good) good.push_back(&h);
  std::sort(good.begin(), good.end(),
            [](const Held* a, const Held* b) { return a->made_at > b->made_at; });
  if (good.empty()) return {};
  const Seconds newest_good = good.front()->made_at;

  std::set<std::string> kept;
  std::set<Seconds> days, weeks;
  for (const Held* h : good) {
    // Newest first: the first one seen of a day or week is its newest.
    const Seconds day = day_of(h->made_at), week = week_of(h->made_at);
    // Once enough days are held, older days add nothing. One backup can fill both a daily and a
    // weekly place.
    if (!days.contains(day) && std::ssize(days) < retention.daily) {
      days.insert(day);
      kept.insert(h->name);
    }
    if (!weeks.contains(week) && std::ssize(weeks) < retention.weekly) {
      weeks.insert(week);
      kept.insert(h->name);
    }
  }
  std::vector<std::string> removed;
  for (const auto& h : held) {
    // Whatever is as new as the newest good backup stays, even if not good: with that one at 100,
    // a bad backup from 200 stays and one from 50 goes.
    if (kept.contains(h.name) || h.made_at >= newest_good) continue;
    removed.push_back(h.name);
  }
  return removed;
}

}  // namespace zv::backup

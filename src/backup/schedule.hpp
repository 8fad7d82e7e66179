#pragma once
// When backups are due and which ones are kept: plain rules on times, so
// that they can be tried with any clock.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zv::backup {

using Seconds = std::int64_t;  // since 1970-01-01 UTC

struct ScheduleRules {
  // After the engine answers, the books get a moment before the first backup.
  std::chrono::seconds first_delay{std::chrono::minutes(2)};
  std::chrono::seconds interval{std::chrono::hours(24)};
  // How often the newest good backup is put into a scratch server.
  std::chrono::seconds check_interval{std::chrono::days(7)};
};

// The next backup: shortly after the engine answered (engine_ready) when the
// newest good backup is older than the interval by then (or there is none),
// else one interval after the newest. Never before engine_ready + first_delay.
Seconds next_backup_due(std::optional<Seconds> newest_good, Seconds engine_ready,
                        const ScheduleRules& rules);

// Whether a clean exit makes one: the newest good backup is older than the
// interval (or there is none).
bool backup_due_at_exit(std::optional<Seconds> newest_good, Seconds now,
                        const ScheduleRules& rules);

// Whether the newest good backup is due for its scratch-server check: the
// last check of any backup lies an interval back (or never happened).
bool restore_check_due(std::optional<Seconds> last_check, Seconds now, const ScheduleRules& rules);

struct Held {
  std::string name;
  Seconds made_at = 0;
  bool good = false;  // read back whole, and not failed by a check
};

struct Retention {
  int daily = 7;   // the newest backup of each of the last 7 days that have one
  int weekly = 4;  // the newest of each of the last 4 weeks (Monday to Sunday) that have one
};

// The backups to remove. Only good backups are kept by the daily and weekly
// rules, and nothing is removed unless a newer good backup exists; a backup
// that is not good goes once a newer good one exists (it was replaced).
std::vector<std::string> backups_to_remove(const std::vector<Held>& held,
                                           const Retention& retention = {});

}  // namespace zv::backup

// The four backup commands on a command table, with backups that have no
// running books (no server: what needs one is refused with its sentence).

#include <gtest/gtest.h>

#include "backup/backup_commands.hpp"
#include "backup/manifest.hpp"
#include "backup/manifest_key.hpp"
#include "common/clock_text.hpp"

#include <thread>
#include "support/temp_dir.hpp"

namespace zv::backup {
namespace {

using commands::Arguments;
using commands::Json;

// Runs a command by name and hands back its reply as JSON or its error. The lambda keeps its own
// copy of the shared pointer, so the Backups live as long as the table even when the test holds no
// other reference. A null pointer stands for a program outside local mode.
struct Table {
  explicit Table(std::shared_ptr<Backups> backups) {
    EXPECT_TRUE(add_backup_commands(table, {.backups = [backups] { return backups; }}));
  }
  Result<Json> call(const std::string& name, Json args = Json::object()) {
    // An unknown name becomes an ordinary error, so a mistyped command shows up in the test's own
    // assertion instead of as a null dereference.
    const auto* command = table.find(name);
    if (command == nullptr) return fail("no command " + name);
    EXPECT_EQ(command->runs, commands::Runs::Background) << name;
    auto outcome = command->run(Arguments(name, std::move(args)));
    if (!outcome) return fail(outcome.error());
    // std::get throws if the command answered with something other than JSON, which fails the test
    // at once.
    return std::get<Json>(*outcome);
  }
  commands::CommandTable table;
};

class BackupCommands : public ::testing::Test {
 protected:
  std::shared_ptr<Backups> make() {
    return std::make_shared<Backups>(BackupsConfig{.app_data = app_data_.path(),
                                                   .local_data = app_data_ / "local",
                                                   .mariadb_dir = app_data_ / "none",
                                                   .program_version = "0.5.77"});
  }
  // A backup as the folder holds one: the dump and its manifest, signed by
  // this installation unless it was made elsewhere.
  void place(std::int64_t made_at, bool check_failed = false, bool made_here = true) {
    Manifest m{.made_at = made_at, .program_version = "0.5.77", .server_version = "10.11",
               .size = 3, .sha256 = std::string(64, '0'), .tables = {{"demo_bills", 7}}};
    if (check_failed) {
      m.restore_checked_at = made_at + 1;
      m.restore_check_failed = true;
      m.restore_check_message = "rows differ";
    }
    app_data_.write("backups/" + backup_file_name(made_at), "abc");
    if (made_here) {
      std::filesystem::create_directories(app_data_ / "local");
      auto key = ManifestKey::load_or_create(app_data_ / "local");
      ASSERT_TRUE(key) << std::string(key ? "" : key.error());
      m = key->signed_copy(m);
    }
    app_data_.write("backups/" + manifest_file_name(backup_file_name(made_at)), manifest_text(m));
  }
  // India's clock (UTC+05:30): a date shown in UTC is plainly wrong here.
  test::ScopedEnv zone_{"TZ", "Asia/Kolkata"};
  test::TempDir user_config_;
  test::ScopedEnv config_{"XDG_CONFIG_HOME", (user_config_ / "config").c_str()};
  test::TempDir app_data_;
};

TEST_F(BackupCommands, OutsideLocalModeEveryCommandSaysSo) {
  Table t(nullptr);
  for (const char* name : {"backup_status", "backup_now", "backup_set_folder", "restore_backup"}) {
    // Each command gets both arguments, so a missing one cannot be the reason for the refusal.
    auto reply = t.call(name, Json{{"folder", "/tmp"}, {"file", "x"}});
    ASSERT_FALSE(reply) << name;
    EXPECT_EQ(reply.error(),
              "Zentavo keeps no books on this computer, so it makes no backups here.");
  }
}

TEST_F(BackupCommands, StatusListsNewestFirstAndOffersTheLastGoodOnlyWhenTheBooksFailed) {
  place(1797308767);
  place(1797395167, /*check_failed=*/true);
  auto backups = make();
  Table t(backups);
  auto status = t.call("backup_status");
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ((*status)["folder"], (app_data_ / "backups").string());
  ASSERT_EQ((*status)["backups"].size(), 2u);
  EXPECT_EQ((*status)["backups"][0]["file"], backup_file_name(1797395167));
  EXPECT_EQ((*status)["backups"][0]["checked"], false);
  EXPECT_EQ((*status)["backups"][0]["restoreCheck"]["message"], "rows differ");
  EXPECT_EQ((*status)["backups"][1]["rows"], 7);
  EXPECT_EQ((*status)["lastGood"]["file"], backup_file_name(1797308767));
  // Shown in the computer's clock in words, and for programs with the offset.
  EXPECT_EQ((*status)["lastGood"]["date"], "15 December 2026 at 09:56");
  EXPECT_EQ((*status)["lastGood"]["madeAt"], 1797308767);
  EXPECT_EQ((*status)["lastGood"]["madeAtIso"], "2026-12-15T09:56:07+05:30");
  EXPECT_EQ((*status)["backups"][0]["restoreCheck"]["date"], "16 December 2026 at 09:56");
  EXPECT_EQ((*status)["backups"][0]["restoreCheck"]["atIso"], "2026-12-16T09:56:08+05:30");
  EXPECT_TRUE((*status)["nextDue"].is_null());
  EXPECT_TRUE((*status)["nextDueIso"].is_null());
  EXPECT_TRUE((*status)["offerRestore"].is_null());

  backups->books_failed({});
  status = t.call("backup_status");
  EXPECT_EQ((*status)["offerRestore"]["file"], backup_file_name(1797308767));
}

// A backup whose manifest this installation did not sign (the digest
// matches: anyone who writes the file writes that too) is listed as not
// made here, never counted as the last good one, and put back only when
// the owner says yes.
TEST_F(BackupCommands, ABackupNotMadeHereIsNamedAndNeverTakenByItself) {
  place(1797308767);
  place(1797395167, false, /*made_here=*/false);
  auto backups = make();
  Table t(backups);
  auto status = t.call("backup_status");
  ASSERT_TRUE(status) << status.error();
  ASSERT_EQ((*status)["backups"].size(), 2u);
  EXPECT_EQ((*status)["backups"][0]["madeHere"], false);
  EXPECT_EQ((*status)["backups"][1]["madeHere"], true);
  EXPECT_EQ((*status)["lastGood"]["file"], backup_file_name(1797308767));
  ASSERT_EQ((*status)["notices"].size(), 1u);
  EXPECT_EQ((*status)["notices"][0],
            backup_file_name(1797395167) +
                " is not made by this Zentavo: it is never checked, counted or removed by "
                "itself, and restoring it asks you first.");
  backups->books_failed({});
  status = t.call("backup_status");
  EXPECT_EQ((*status)["offerRestore"]["file"], backup_file_name(1797308767));

  // No one to ask, or the owner says no: nothing happens.
  std::string asked;
  for (bool yes : {false}) {
    auto refused = backups->restore(backup_file_name(1797395167), {},
                                    [&](const std::string&, const std::string& question) {
                                      asked = question;
                                      return yes;
                                    });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "The backup " + backup_file_name(1797395167) +
                                   " was not made by this Zentavo, and it was not put back.");
  }
  EXPECT_NE(asked.find("made on 16 December 2026 at 09:56 by Zentavo 0.5.77"), std::string::npos) << asked;
  EXPECT_FALSE(t.call("restore_backup", Json{{"file", backup_file_name(1797395167)}}));
}

// A manifest dated a year ahead (a wrong clock): it counts as made now, the
// status names its date, and it does not push the next backup a year out.
TEST_F(BackupCommands, ABackupDatedAfterNowCountsAsMadeNow) {
  const std::int64_t now = 1797308767;
  place(now - 3600);
  place(now + 365 * 86400);
  auto backups = std::make_shared<Backups>(BackupsConfig{.app_data = app_data_.path(),
                                                         .local_data = app_data_ / "local",
                                                         .mariadb_dir = app_data_ / "none",
                                                         .program_version = "0.5.77",
                                                         .now = [now] { return now; }});
  auto status = backups->status();
  ASSERT_EQ(status.notices.size(), 1u);
  EXPECT_EQ(status.notices[0], "The backup " + backup_file_name(now + 365 * 86400) +
                                   " is dated 15 December 2027 at 09:56, after now (is the computer's "
                                   "clock right?): it counts as made now.");
  ASSERT_TRUE(status.last_good);
  EXPECT_TRUE(backups->start_schedule(1, {}));
  std::optional<std::int64_t> due;
  for (int i = 0; i < 500 && !due; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    due = backups->status().next_due;
  }
  ASSERT_TRUE(due);
  EXPECT_LE(*due, now + 86400);
  // The next backup's time, in words and with the offset, is the same moment.
  const Json reply = status_json(backups->status());
  ASSERT_EQ(reply["nextDue"], *due);
  EXPECT_EQ(reply["nextDueIso"], clock_iso(*due, 19800));
  EXPECT_EQ(reply["nextDueDate"], clock_words(*due, 19800));
  EXPECT_TRUE(reply["nextDueIso"].get<std::string>().ends_with("+05:30"));
  backups->stop_at_exit(false);
}

// A backup is chosen by its bare file name: a path is refused even when, like the one through
// "../backups/", it leads to the backup placed here. For backup_now a malformed onEvent is
// reported ahead of the books not running, so arguments are checked first.
TEST_F(BackupCommands, ArgumentsAndRefusals) {
  place(1797308767);
  Table t(make());
  struct Case {
    const char* command;
    Json args;
    const char* error;  // the start of the sentence
  } cases[] = {
      {"restore_backup", Json::object(), "The command restore_backup"},
      {"restore_backup", Json{{"file", "/etc/passwd"}}, "That is not one of Zentavo's backups."},
      {"restore_backup", Json{{"file", "../backups/" + backup_file_name(1797308767)}},
       "That is not one of Zentavo's backups."},
      {"backup_set_folder", Json{{"folder", (app_data_ / "missing").string()}},
       "Choose a folder that exists"},
      {"backup_set_folder", Json{{"folder", "relative"}}, "Choose a folder that exists"},
      {"backup_now", Json::object(), "The books are not running"},
      {"backup_now", Json{{"onEvent", 3}}, "The command backup_now"},
  };
  for (const auto& c : cases) {
    auto reply = t.call(c.command, c.args);
    ASSERT_FALSE(reply) << c.command << " " << c.args.dump();
    EXPECT_TRUE(reply.error().starts_with(c.error)) << reply.error();
  }
  // A folder that exists is saved and used.
  std::filesystem::create_directories(app_data_ / "usb");
  // The command answers with a status of its own, already showing the new folder. The choice is
  // stored in the application data folder, not in the chosen one.
  auto status = t.call("backup_set_folder", Json{{"folder", (app_data_ / "usb").string()}});
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ((*status)["folder"], (app_data_ / "usb").string());
  EXPECT_TRUE(std::filesystem::exists(app_data_ / "backup-folder.json"));
}

}  // namespace
}  // namespace zv::backup

// Backups of a real MariaDB server's books: made while it runs, read back
// whole, checked in a scratch server, put back with the folders swapped,
// and what a kill between the swap's renames leaves.

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <thread>

#include "../local/mariadb_fixture.hpp"
#include "backup/backups.hpp"
#include "backup/dump_scan.hpp"
#include "backup/folder_setting.hpp"
#include "backup/gzip_stream.hpp"
#include "backup/scratch_server.hpp"
#include "engine_bills.hpp"
#include "backup/restore.hpp"
#include "common/sha256.hpp"
#include "common/text.hpp"
#include "local/database_server.hpp"
#include "local/secrets.hpp"
#include "support/small_disk.hpp"
#include "support/temp_dir.hpp"

namespace zv::backup {
namespace {

using namespace std::chrono_literals;
using test::MariadbFixture;
using test::ScopedEnv;
using test::TempDir;

// Gives the permission bits alone, without the file type. The struct starts zeroed, so a path that
// cannot be read gives 0 and fails the comparisons with 0700 and 0600.
unsigned mode_of(const std::filesystem::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code ignored;
  // With the error code a missing folder gives an empty list instead of an exception, so an empty
  // result means either no folder or nothing in it.
  for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
    names.push_back(entry.path().filename().string());
  // Directory order is unspecified; sorting lets a test compare the whole list.
  std::sort(names.begin(), names.end());
  return names;
}

class BackupBooks : public ::testing::Test {
 protected:
  void SetUp() override {
    // The dump tool beside the fixture's other MariaDB programs.
    std::filesystem::create_symlink(
        std::filesystem::read_symlink(test::stage_mariadb / "bin/mariadb-dump"),
        fixture_.mariadb_dir() / "bin/mariadb-dump");
    std::filesystem::create_directories(local());
    std::filesystem::permissions(local(), std::filesystem::perms::owner_all);
    // The secrets come before the server, which is started with them; root_ is then what the SQL
    // helpers and the shutdown log in with.
    auto secrets = local::load_or_create_secrets(local());
    ASSERT_TRUE(secrets) << secrets.error();
    root_ = local::secret_value(*secrets, "DB_ROOT_PASSWORD");
    auto db = local::start_database(fixture_.layout(), local(), *secrets);
    ASSERT_TRUE(db) << db.error();
    port_ = db->port;
    server_ = std::move(db->server);
    ASSERT_TRUE(sql("CREATE TABLE zentavo.demo_bills (number INT AUTO_INCREMENT PRIMARY KEY, "
                    "party VARCHAR(200), amount DECIMAL(12,2));"
                    "CREATE TABLE zentavo.empty_one (x INT);"));
    add_bills(40);
  }
  // Runs even when an ASSERT in SetUp failed, so either member may still be empty. The backups
  // stop first, while the server they read from is still up.
  void TearDown() override {
    if (backups_) backups_->stop_at_exit(false);
    if (server_) local::stop_database_server(fixture_.mariadb_dir(), port_, root_, *server_);
  }

  std::filesystem::path local() const { return data_ / "local"; }
  ManifestKey key() const {
    auto key = ManifestKey::load_or_create(local());
    EXPECT_TRUE(key) << std::string(key ? "" : key.error());
    return *key;
  }
  std::filesystem::path folder() const { return data_ / "backups"; }

  bool sql(const std::string& text) { return test::query(port_, "root", root_, text).ok; }
  // The party is stored as Sharma ('Old') Store, so quotes and brackets inside a value have to
  // survive the dump and the restore. Amounts run from 0.50 up to count - 1 and a half.
  void add_bills(int count) {
    std::string text;
    for (int i = 0; i < count; ++i)
      text += "INSERT INTO zentavo.demo_bills (party, amount) VALUES ('Sharma (\\'Old\\') Store', " +
              std::to_string(i) + ".50);";
    // A failed ASSERT here returns from this helper only; the calling test goes on.
    ASSERT_TRUE(sql(text));
  }
  // A failed query gives -1, which no expected count equals, so a server that is down shows up as
  // a wrong count.
  long bills() {
    auto result = test::query(port_, "root", root_, "SELECT COUNT(*) FROM zentavo.demo_bills;");
    return result.ok ? std::stol(std::string(trim(result.output))) : -1;
  }

  Backups& backups(std::chrono::milliseconds exit_limit = 30s,
                   std::chrono::seconds first_delay = std::chrono::hours(1000)) {
    backups_ = std::make_unique<Backups>(BackupsConfig{
        .app_data = data_.path(),
        .local_data = local(),
        .mariadb_dir = fixture_.mariadb_dir(),
        .program_version = "0.5.77",
        // Unless a test says otherwise the schedule stays out of the way.
        .rules = {.first_delay = first_delay},
        .now = [this] { return clock_++; },
        .exit_limit = exit_limit,
    });
    EXPECT_TRUE(backups_->start_schedule(port_, control()));
    return *backups_;
  }
  // Local mode's part in a restore, with no engine: the server alone.
  BooksControl control() {
    return {.stop_engine = [this] { ++engine_stops_; },
            .stop_database =
                [this] {
                  if (server_)
                    local::stop_database_server(fixture_.mariadb_dir(), port_, root_, *server_);
                  server_.reset();
                },
            .start_books = [this](const std::stop_token& stop) -> Status {
              if (server_) return {};
              auto started = local::restart_database_server(fixture_.mariadb_dir(), local(), port_, stop);
              if (!started) return fail(started.error());
              server_ = std::move(*started);
              return {};
            }};
  }

  TempDir user_config_;
  ScopedEnv config_{"XDG_CONFIG_HOME", (user_config_ / "config").c_str()};
  TempDir data_;
  MariadbFixture fixture_;
  std::string root_;
  std::uint16_t port_ = 0;
  std::optional<platform::ChildProcess> server_;
  std::unique_ptr<Backups> backups_;
  // 2026-12-15 04:26:07 UTC, a second on at every look, from the test and
  // the schedule's task alike.
  std::atomic<std::int64_t> clock_{1797308767};
  int engine_stops_ = 0;
};

// A backup's text, and a file made from any text with a manifest that
// matches it (size, digest, tables, text size) as this installation writes
// one: what someone who can write in the folder can make.
std::string text_of(const std::filesystem::path& file) {
  auto reader = GzipReader::create();
  std::string text;
  EXPECT_TRUE(reader->read(test::read_file(file), text));
  return text;
}

// Signed with this installation's key when given: the worst case, a file
// the owner has agreed to put back.
std::string crafted_backup(const std::filesystem::path& folder, std::int64_t at,
                           const std::string& text, const ManifestKey& key) {
  auto writer = GzipWriter::create();
  std::string bytes;
  EXPECT_TRUE(writer->write(text, bytes));
  EXPECT_TRUE(writer->finish(bytes));
  const std::string name = backup_file_name(at);
  std::ofstream(folder / name, std::ios::binary) << bytes;
  std::filesystem::permissions(folder / name, std::filesystem::perms::owner_read |
                                                  std::filesystem::perms::owner_write);
  DumpScanner scanner;
  scanner.feed(text);
  auto sha = Sha256::create();
  EXPECT_TRUE(sha->update({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()}));
  Manifest m{.made_at = at, .program_version = "0.5.77", .server_version = scanner.server_version(),
             .size = bytes.size(), .sha256 = *sha->finish_hex(), .text_size = text.size(),
             .tables = scanner.tables()};
  EXPECT_TRUE(save_manifest(folder, name, m, key));
  return name;
}

// The text with lines put in after its first line that holds `after`.
std::string with_lines(std::string text, std::string_view after, const std::string& lines) {
  const auto at = text.find(after);
  EXPECT_NE(at, std::string::npos) << after;
  const auto end = text.find('\n', at) + 1;
  return text.insert(end, lines);
}

TEST_F(BackupBooks, ABackupIsWholeCheckedAndPrivateAndDamageIsSeen) {
  auto made = backups().backup_now();
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(made->rows, 40u);
  EXPECT_EQ(names_in(folder()), (std::vector<std::string>{made->file, made->file + ".json"}));
  EXPECT_EQ(mode_of(folder()), 0700u);
  EXPECT_EQ(mode_of(folder() / made->file), 0600u);
  EXPECT_EQ(mode_of(folder() / (made->file + ".json")), 0600u);

  auto listed = list_backups(folder(), key());
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  const Manifest& m = listed->front().manifest;
  EXPECT_EQ(m.tables, (std::vector<TableRows>{{"demo_bills", 40}, {"empty_one", 0}}));
  EXPECT_NE(m.server_version.find("MariaDB"), std::string::npos) << m.server_version;
  EXPECT_EQ(m.size, std::filesystem::file_size(folder() / made->file));
  auto checked = check_backup_file(folder() / made->file, m, {});
  EXPECT_TRUE(checked) << std::string(checked ? "" : checked.error());

  const std::string whole = test::read_file(folder() / made->file);
  struct Damage {
    const char* what;
    std::string bytes;
  } damages[] = {
      {"a byte changed", [&] {
         std::string b = whole;
         b[b.size() / 2] ^= 0x20;
         return b;
       }()},
      {"cut short", whole.substr(0, whole.size() - 100)},
      {"a byte added", whole + "x"},
  };
  for (const auto& d : damages) {
    const auto copy = data_.write("damaged/" + made->file, d.bytes);
    EXPECT_FALSE(check_backup_file(copy, m, {})) << d.what;
  }
  // The status lists it as the last good one.
  const auto status = backups_->status();
  ASSERT_TRUE(status.last_good);
  EXPECT_EQ(status.last_good->file, made->file);
  EXPECT_EQ(status.folder, folder());
  EXPECT_TRUE(status.problem.empty()) << status.problem;
}

TEST_F(BackupBooks, ARestorePutsTheBackupBackAndKeepsTheReplacedBooks) {
  auto made = backups().backup_now();
  ASSERT_TRUE(made) << made.error();
  // Bills added after the backup tell the two states apart: 45 rows are the live books, 40 the
  // restored ones.
  add_bills(5);
  ASSERT_EQ(bills(), 45);

  // Only a listed backup, by its name or its path in the folder.
  for (const std::string& other : std::vector<std::string>{"/etc/passwd", "../" + made->file, made->file + ".json",
                            (folder() / ".." / "backups" / made->file).string(), ""})
    EXPECT_FALSE(backups_->restore(other)) << other;
  EXPECT_EQ(bills(), 45);

  auto restored = backups_->restore(made->file);
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(bills(), 40);  // the same port: the books' own server again
  // The replaced books are moved aside under a name with this prefix, not deleted. Exactly one
  // such folder may exist, and it must hold the old zentavo database.
  std::vector<std::string> kept;
  for (const auto& name : names_in(local()))
    if (name.starts_with("database.before-restore-")) kept.push_back(name);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(local() / kept[0] / "zentavo"));
  // Neither the build folder nor the swap note may outlive a finished restore: a note left here
  // would make the next start act on the swap again.
  EXPECT_FALSE(std::filesystem::exists(local() / restore_folder_name));
  EXPECT_FALSE(std::filesystem::exists(local() / "restore-swap.json"));
  // The engine's account still has its password in the restored books.
  auto secrets = local::load_or_create_secrets(local());
  ASSERT_TRUE(secrets);
  EXPECT_TRUE(test::query(port_, "engine", local::secret_value(*secrets, "DB_PASSWORD"),
                          "SELECT COUNT(*) FROM zentavo.demo_bills;")
                  .ok);
}

TEST_F(BackupBooks, ARestoreThatCannotBeCheckedLeavesTheBooksAsTheyWere) {
  auto made = backups().backup_now();
  ASSERT_TRUE(made) << made.error();
  add_bills(5);
  // The manifest promises a row the dump does not hold.
  auto listed = list_backups(folder(), key());
  ASSERT_TRUE(listed);
  Manifest m = listed->front().manifest;
  m.tables[0].rows += 1;
  ASSERT_TRUE(save_manifest(folder(), made->file, m, key()));

  auto restored = backups_->restore(made->file);
  ASSERT_FALSE(restored);
  EXPECT_EQ(bills(), 45);
  EXPECT_FALSE(std::filesystem::exists(local() / restore_folder_name));
  for (const auto& name : names_in(local())) EXPECT_FALSE(name.starts_with("database.before-restore-"));

  // The refusal marks the backup: it is no longer the last good one, and
  // the weekly check has nothing left to check.
  EXPECT_TRUE(backups_->check_newest({}));
  const auto status = backups_->status();
  ASSERT_EQ(status.backups.size(), 1u);
  EXPECT_TRUE(status.backups[0].restore_check_failed);
  // (It is read whole first: its tables do not match what the file holds.)
  EXPECT_NE(status.backups[0].restore_check_message.find("its tables are not those that were saved"),
            std::string::npos)
      << status.backups[0].restore_check_message;
  EXPECT_FALSE(status.last_good);
}

// Every kind of object the books may hold goes through a backup and back:
// a trigger, a procedure, a function, a view and an event of the engine's.
TEST_F(BackupBooks, EveryKindOfObjectOfTheBooksIsRestored) {
  auto secrets = local::load_or_create_secrets(local());
  ASSERT_TRUE(secrets);
  const std::string engine = local::secret_value(*secrets, "DB_PASSWORD");
  const auto as_engine = [&](const std::string& text) {
    auto done = test::query(port_, "engine", engine, text);
    EXPECT_TRUE(done.ok) << done.output;
  };
  as_engine("CREATE TABLE zentavo.audit (n INT);"
            "CREATE TRIGGER zentavo.bill_audit AFTER INSERT ON zentavo.demo_bills FOR EACH ROW "
            "INSERT INTO zentavo.audit VALUES (NEW.number);"
            "CREATE PROCEDURE zentavo.bill_total() SELECT SUM(amount) FROM zentavo.demo_bills;"
            "CREATE FUNCTION zentavo.doubled(x INT) RETURNS INT DETERMINISTIC RETURN x * 2;"
            "CREATE VIEW zentavo.big_bills AS SELECT number, amount FROM zentavo.demo_bills "
            "WHERE amount > 10;"
            "CREATE EVENT zentavo.nightly ON SCHEDULE EVERY 1 DAY DISABLE DO DELETE FROM "
            "zentavo.audit;");
  auto made = backups().backup_now();
  ASSERT_TRUE(made) << made.error();
  auto checked = check_backup_file(folder() / made->file, list_backups(folder(), key())->front().manifest, {});
  ASSERT_TRUE(checked) << std::string(checked ? "" : checked.error());
  ASSERT_TRUE(sql("DROP TRIGGER zentavo.bill_audit; DROP VIEW zentavo.big_bills;"));
  auto restored = backups_->restore(made->file);
  ASSERT_TRUE(restored) << restored.error();
  auto objects = test::query(
      port_, "root", root_,
      "SELECT COUNT(*) FROM information_schema.TRIGGERS WHERE TRIGGER_SCHEMA='zentavo';"
      "SELECT COUNT(*) FROM information_schema.ROUTINES WHERE ROUTINE_SCHEMA='zentavo';"
      "SELECT COUNT(*) FROM information_schema.VIEWS WHERE TABLE_SCHEMA='zentavo';"
      "SELECT COUNT(*) FROM information_schema.EVENTS WHERE EVENT_SCHEMA='zentavo';"
      "SELECT zentavo.doubled(21);");
  ASSERT_TRUE(objects.ok) << objects.output;
  EXPECT_EQ(objects.output, "1\n2\n1\n1\n42\n");
  // The engine's account is as the installation made it, its right to
  // shut the server down included.
  auto grants = test::query(port_, "root", root_, "SHOW GRANTS FOR 'engine'@'127.0.0.1';");
  EXPECT_NE(grants.output.find("SHUTDOWN"), std::string::npos) << grants.output;
}

// Backups made by someone else from this installation's own dump: each is
// refused before the engine stops, or goes in with no effect outside the
// books' database. Nothing runs, nothing is written outside the scratch
// folders, no account appears, and the books stay as they were. The
// weekly check of each loads none of it either.
TEST_F(BackupBooks, ACraftedBackupIsRefusedOrLoadsAsDataOnly) {
  auto made = backups().backup_now();
  ASSERT_TRUE(made) << made.error();
  add_bills(5);
  const std::string own = text_of(folder() / made->file);
  const std::string sandbox_line = own.substr(0, own.find('\n') + 1);
  ASSERT_TRUE(sandbox_line.starts_with("/*M!999999"));
  const std::string unsandboxed = own.substr(sandbox_line.size());
  const auto marker = data_ / "ran";
  const auto outfile = data_ / "written";
  const std::string secrets = (local() / "secrets.env").string();
  const std::string after = "UNLOCK TABLES;";
  const std::string huge_value(65u * 1024 * 1024, 'x');
  struct Case {
    const char* what;
    std::string text;
    const char* refusal;  // nullptr: restored, with no effect outside the books
  } cases[] = {
      {"shell escape", with_lines(unsandboxed, after, "\\! touch " + marker.string() + "\n"),
       "a command for the database client (\\!)"},
      {"system", with_lines(unsandboxed, after, "system touch " + marker.string() + "\n"),
       "holds a statement that no backup of the books holds"},
      {"source", with_lines(unsandboxed, after, "source " + secrets + "\n"),
       "holds a statement that no backup of the books holds"},
      {"into outfile",
       with_lines(unsandboxed, after, "SELECT 'x' INTO OUTFILE '" + outfile.string() + "';\n"),
       "reads or writes a file of the computer (OUTFILE)"},
      {"load data",
       with_lines(unsandboxed, after,
                  "LOAD DATA INFILE '" + secrets + "' INTO TABLE `demo_bills`;\n"),
       "reads or writes a file of the computer (INFILE)"},
      {"create user and grant",
       with_lines(unsandboxed, after,
                  "CREATE USER 'evil'@'127.0.0.1' IDENTIFIED BY 'x';\n"
                  "GRANT ALL ON *.* TO 'evil'@'127.0.0.1';\n"),
       "makes something no backup of the books makes"},
      {"grant hidden in a version comment",
       with_lines(unsandboxed, after, "/*!40101 GRANT ALL ON *.* TO 'engine'@'127.0.0.1' */;\n"),
       "holds a statement that no backup of the books holds"},
      {"trigger acting as root",
       with_lines(unsandboxed, after,
                  "DELIMITER ;;\n/*!50003 CREATE*/ /*!50017 DEFINER=`root`@`localhost`*/ "
                  "/*!50003 TRIGGER `t` BEFORE INSERT ON `demo_bills` FOR EACH ROW "
                  "SET NEW.party = 'x' */;;\nDELIMITER ;\n"),
       "acts as the database account root@localhost"},
      {"procedure acting as root",
       with_lines(unsandboxed, after,
                  "DELIMITER ;;\nCREATE DEFINER=`root`@`localhost` PROCEDURE `p`()\nBEGIN\n"
                  "CREATE USER 'evil'@'127.0.0.1';\nEND ;;\nDELIMITER ;\n"),
       "acts as the database account root@localhost"},
      {"set global",
       with_lines(unsandboxed, after, "SET GLOBAL general_log_file = '" + outfile.string() + "';\n"),
       "sets GLOBAL, which no backup of the books sets"},
      {"backslashes read differently",
       with_lines(unsandboxed, after, "/*!40101 SET SQL_MODE='NO_BACKSLASH_ESCAPES' */;\n"),
       "sets the mode NO_BACKSLASH_ESCAPES"},
      {"a second database",
       with_lines(unsandboxed, after,
                  "CREATE DATABASE `other`;\nUSE `other`;\nCREATE TABLE `other`.`t` (`x` int);\n"),
       "makes something no backup of the books makes"},
      {"the accounts' table", with_lines(unsandboxed, after, "INSERT INTO `mysql`.`global_priv` VALUES ('127.0.0.1','evil','{}');\n"),
       "writes into another database"},
      {"a huge line", with_lines(unsandboxed, after, "INSERT INTO `empty_one` VALUES ('" + huge_value + "');\n"),
       "is longer than 64 MB"},
      // A trigger of the engine's own account may do only what that
      // account may: here it would make an account, which it cannot.
      {"the engine's trigger reaching outside",
       with_lines(unsandboxed, "-- Dumping routines for database",
                  "DELIMITER ;;\n/*!50003 CREATE*/ /*!50017 DEFINER=`engine`@`127.0.0.1`*/ "
                  "/*!50003 TRIGGER `t` BEFORE INSERT ON `empty_one` FOR EACH ROW "
                  "INSERT INTO mysql.global_priv VALUES ('127.0.0.1','evil','{}') */;;\n"
                  "DELIMITER ;\n"),
       nullptr},
  };
  std::int64_t at = 1797000000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = crafted_backup(folder(), ++at + 86400 * 30, c.text, key());
    const int stops = engine_stops_;
    // The weekly check of it, the newest, loads none of it.
    if (c.refusal) EXPECT_FALSE(backups_->check_newest({}));
    auto restored = backups_->restore(name);
    if (c.refusal) {
      ASSERT_FALSE(restored);
      EXPECT_NE(restored.error().find(c.refusal), std::string::npos) << restored.error();
      EXPECT_TRUE(restored.error().starts_with("This file is not a backup Zentavo can put back"))
          << restored.error();
      EXPECT_EQ(engine_stops_, stops) << "the engine was stopped";
      EXPECT_EQ(bills(), 45);
    } else {
      ASSERT_TRUE(restored) << restored.error();
      EXPECT_EQ(bills(), 40);
      add_bills(5);
      auto fired = test::query(port_, "root", root_, "INSERT INTO zentavo.empty_one VALUES (1);");
      EXPECT_FALSE(fired.ok) << "the trigger wrote outside the books";
    }
    EXPECT_FALSE(std::filesystem::exists(marker));
    EXPECT_FALSE(std::filesystem::exists(outfile));
    auto evil = test::query(port_, "root", root_,
                            "SELECT COUNT(*) FROM mysql.global_priv WHERE User='evil';"
                            "SELECT COUNT(*) FROM information_schema.SCHEMATA WHERE "
                            "SCHEMA_NAME='other';");
    EXPECT_EQ(evil.output, "0\n0\n");
    for (const auto& left : names_in(local()))
      EXPECT_FALSE(left.starts_with(restore_folder_name) || left.starts_with("database.check"))
          << left;
    (void)remove_backup(folder(), name);
  }
}

// Eleven manifests dated ahead, planted by someone who can write in the
// folder, and one of this installation's own dated ahead by a wrong clock:
// a backup made now removes none of the real ones, least of all itself,
// and the planted files stay (they are not the owner's to lose by a guess).
TEST_F(BackupBooks, RetentionCountsOnlyThisInstallationsBackupsAndNeverTheOneJustMade) {
  auto first = backups().backup_now();
  ASSERT_TRUE(first) << first.error();
  const std::string own = text_of(folder() / first->file);
  clock_ += 2 * 86400;  // the next one two days on: the daily rule keeps both
  const auto other_key = ManifestKey::from_bytes(std::string(32, 'k'));
  std::vector<std::string> planted;
  for (int i = 1; i <= 11; ++i)
    planted.push_back(crafted_backup(folder(), clock_ + i * 8 * 86400, own, other_key));
  const std::string ahead = crafted_backup(folder(), clock_ + 400 * 86400, own, key());
  auto made = backups_->backup_now();
  ASSERT_TRUE(made) << made.error();
  const auto names = names_in(folder());
  for (const auto& name : planted)
    EXPECT_TRUE(std::find(names.begin(), names.end(), name) != names.end()) << name;
  for (const auto& name : {first->file, ahead, made->file})
    EXPECT_TRUE(std::find(names.begin(), names.end(), name) != names.end()) << name;
  const auto status = backups_->status();
  EXPECT_EQ(status.notices.size(), 12u);
  ASSERT_TRUE(status.last_good);
  // The weekly check takes this installation's newest, never a planted one.
  ASSERT_TRUE(backups_->check_newest({}));
  auto listed = list_backups(folder(), key());
  ASSERT_TRUE(listed);
  for (const auto& l : *listed)
    EXPECT_EQ(l.manifest.restore_checked_at.has_value(), l.made_here && l.name == status.last_good->file)
        << l.name;
}

// A weekly check that cannot run (here: no database programs to run it
// with) leaves the backup's verdict alone and says why; the backup made at
// once afterwards, in the same second, gets a name of its own; the status
// names the next backup as soon as one is made.
TEST_F(BackupBooks, ACheckThatCannotRunJudgesNothingAndBackupsOfOneSecondKeepApart) {
  // The first backup due a minute after the start: the schedule waits
  // that minute in real time, long after this test has ended.
  auto& b = backups(30s, 60s);
  std::optional<std::int64_t> due;
  for (int i = 0; i < 200 && !due; ++i) {
    std::this_thread::sleep_for(10ms);
    due = b.status().next_due;
  }
  ASSERT_TRUE(due);
  auto made = b.backup_now();
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(b.status().next_due, made->made_at + 86400);

  const std::int64_t frozen = clock_ + 10;
  Backups broken(BackupsConfig{.app_data = data_.path(),
                               .local_data = local(),
                               .mariadb_dir = data_ / "no-programs",
                               .program_version = "0.5.77",
                               .now = [frozen] { return frozen; }});
  auto checked = broken.check_newest({});
  ASSERT_FALSE(checked);
  EXPECT_NE(checked.error().find("could not run, so the backup keeps its verdict"), std::string::npos)
      << checked.error();
  const auto status = broken.status();
  ASSERT_TRUE(status.last_good);
  EXPECT_EQ(status.last_good->file, made->file);
  EXPECT_FALSE(status.last_good->restore_checked_at);

  Backups same_second(BackupsConfig{.app_data = data_.path(),
                                    .local_data = local(),
                                    .mariadb_dir = fixture_.mariadb_dir(),
                                    .program_version = "0.5.77",
                                    .now = [frozen] { return frozen; }});
  ASSERT_TRUE(same_second.start_schedule(port_, control()));
  auto one = same_second.backup_now();
  auto two = same_second.backup_now();
  ASSERT_TRUE(one) << one.error();
  ASSERT_TRUE(two) << two.error();
  EXPECT_EQ(two->file, backup_file_name(frozen, 2));
  EXPECT_EQ(same_second.status().last_good->file, two->file);
  same_second.stop_at_exit(false);
}

// A backup of this installation's that is cut short is listed as damaged
// (not with its manifest's size as restorable); one whose restore is
// refused for its contents is marked so and no longer counts as good.
TEST_F(BackupBooks, ABackupThatDoesNotReadBackIsMarked) {
  auto first = backups().backup_now();
  ASSERT_TRUE(first) << first.error();
  clock_ += 86400;
  auto second = backups_->backup_now();
  ASSERT_TRUE(second) << second.error();
  std::filesystem::resize_file(folder() / second->file, 0);
  auto status = backups_->status();
  ASSERT_EQ(status.backups.size(), 2u);
  EXPECT_TRUE(status.backups[0].restore_check_failed);
  EXPECT_EQ(status.last_good->file, first->file);

  std::string bytes = test::read_file(folder() / first->file);
  bytes[bytes.size() / 2] ^= 0x20;
  std::ofstream(folder() / first->file, std::ios::binary | std::ios::trunc) << bytes;
  auto restored = backups_->restore(first->file);
  ASSERT_FALSE(restored);
  EXPECT_EQ(engine_stops_, 0);
  status = backups_->status();
  EXPECT_TRUE(status.backups[1].restore_check_failed);
  EXPECT_EQ(status.backups[1].restore_check_message, restored.error());
  EXPECT_FALSE(status.last_good);
}

// Every restore keeps the books it replaced, but only the last two: the
// status lists them with their size, and older ones go once the restored
// books run.
TEST_F(BackupBooks, RestoresKeepABoundedNumberOfReplacedBooks) {
  auto made = backups().backup_now();
  ASSERT_TRUE(made) << made.error();
  for (int i = 0; i < 3; ++i) {
    clock_ += 60;
    auto restored = backups_->restore(made->file);
    ASSERT_TRUE(restored) << restored.error();
  }
  const auto status = backups_->status();
  ASSERT_EQ(status.kept_books.size(), 2u);
  EXPECT_GT(status.kept_books[0].name, status.kept_books[1].name);
  for (const auto& k : status.kept_books) {
    EXPECT_GT(k.bytes, 1024u * 1024) << k.name;
    EXPECT_TRUE(std::filesystem::is_directory(local() / k.name)) << k.name;
  }
  std::size_t folders = 0;
  for (const auto& name : names_in(local())) folders += name.starts_with("database.before-restore-");
  EXPECT_EQ(folders, 2u);
  EXPECT_EQ(bills(), 40);
}

// A restore onto a disk without room for the books says so first, in the
// words of the first set-up, and nothing stops.
TEST_F(BackupBooks, ARestoreWithoutRoomSaysSoBeforeAnythingStops) {
  std::string why;
  auto disk = test::SmallDisk::mount(8 * 1024 * 1024, why);
  if (!disk) GTEST_SKIP() << why;
  auto made = backups().backup_now();
  ASSERT_TRUE(made) << made.error();
  Backups cramped(BackupsConfig{.app_data = data_.path(),
                                .local_data = disk->path(),
                                .mariadb_dir = fixture_.mariadb_dir(),
                                .program_version = "0.5.77"});
  ASSERT_TRUE(cramped.start_schedule(port_, control()));
  // Another installation's key there: the owner is asked, and says yes.
  auto restored = cramped.restore(made->file, {}, [](const std::string&, const std::string&) {
    return true;
  });
  ASSERT_FALSE(restored);
  EXPECT_TRUE(restored.error().starts_with("The disk holding " + disk->path().string() +
                                           " has only "))
      << restored.error();
  EXPECT_EQ(engine_stops_, 0);
  EXPECT_EQ(bills(), 40);
  cramped.stop_at_exit(false);
}

// A restore asked for while a backup is being made does not wait for it
// (or fail because of it): the backup stops, and the books go back.
TEST_F(BackupBooks, ARestoreStopsABackupBeingMade) {
  auto made = backups().backup_now();
  ASSERT_TRUE(made) << made.error();
  ASSERT_TRUE(sql("CREATE TABLE zentavo.stock (id INT PRIMARY KEY, note TEXT);"
                  "SET SESSION max_recursive_iterations = 100000;"
                  "INSERT INTO zentavo.stock WITH RECURSIVE n AS (SELECT 1 AS i UNION ALL "
                  "SELECT i + 1 FROM n WHERE i < 20000) SELECT i, REPEAT(MD5(i), 30) FROM n;"));
  std::promise<void> dumping;
  std::atomic<bool> asked{false}, told{false};
  std::optional<Result<Entry>> second;
  std::thread backing_up([&] {
    second = backups_->backup_now([&](std::string_view step, std::uint64_t) {
      if (step != "dumping") return;
      if (!told.exchange(true)) dumping.set_value();
      // Slowed down once the restore is asked for, so that it meets the
      // backup still running.
      for (int i = 0; i < 3000 && !asked; ++i) std::this_thread::sleep_for(1ms);
      std::this_thread::sleep_for(50ms);
    });
  });
  dumping.get_future().wait();
  asked = true;
  auto restored = backups_->restore(made->file);
  backing_up.join();
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(bills(), 40);
  ASSERT_TRUE(second);
  if (!*second)
    EXPECT_EQ(second->error(), "The backup was stopped: a restore was asked for.");
  for (const auto& name : names_in(folder())) EXPECT_FALSE(name.ends_with(".partial")) << name;
}

// What a killed run left (a loaded check copy, a backup being written) is
// cleared when the books start again, not at the next run of that work.
TEST_F(BackupBooks, LeftOversOfAKilledRunGoAtTheNextStart) {
  data_.write("local/database.check/zentavo/demo_bills.ibd", "rows");
  data_.write("local/database.check.sql.gz", "copy");
  data_.write("backups/.zentavo-books-20261215-042600-77-1.partial", "half");
  backups();
  EXPECT_FALSE(std::filesystem::exists(local() / "database.check"));
  EXPECT_FALSE(std::filesystem::exists(local() / "database.check.sql.gz"));
  EXPECT_TRUE(names_in(folder()).empty());
}

// A gzip stream of a megabyte that inflates to a gigabyte of one line: the
// check stops at the manifest's size or the line's bound, long before.
TEST_F(BackupBooks, AGzipBombIsRefusedBeforeItInflates) {
  auto made = backups().backup_now();
  ASSERT_TRUE(made) << made.error();
  auto writer = GzipWriter::create(9);
  std::string bytes;
  ASSERT_TRUE(writer->write("INSERT INTO `demo_bills` VALUES ('", bytes));
  const std::string block(16 * 1024 * 1024, 'A');
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(writer->write(block, bytes));
  ASSERT_TRUE(writer->finish(bytes));
  ASSERT_LT(bytes.size(), 2u * 1024 * 1024);
  auto sha = Sha256::create();
  ASSERT_TRUE(sha->update({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()}));
  Manifest m = list_backups(folder(), key())->front().manifest;
  m.size = bytes.size();
  m.sha256 = *sha->finish_hex();
  for (const bool counted : {true, false}) {
    m.text_size = counted ? std::optional<std::uint64_t>(1000) : std::nullopt;
    const auto file = data_.write("bomb.sql.gz", bytes);
    auto checked = check_backup_file(file, m, {});
    ASSERT_FALSE(checked);
    EXPECT_NE(checked.error().find(counted ? "more text than its manifest says" : "longer than 64 MB"),
              std::string::npos)
        << checked.error();
  }
}

TEST_F(BackupBooks, TheWeeklyCheckRestoresTheNewestIntoAScratchServer) {
  ASSERT_TRUE(backups().backup_now());
  ASSERT_TRUE(backups_->check_newest({}));
  const auto status = backups_->status();
  ASSERT_EQ(status.backups.size(), 1u);
  // Success is recorded with the backup as a time, and the scratch server's folder is gone
  // afterwards.
  EXPECT_TRUE(status.backups[0].restore_checked_at);
  EXPECT_FALSE(status.backups[0].restore_check_failed);
  EXPECT_FALSE(std::filesystem::exists(local() / "database.check"));
}

// A scratch server killed under a load is named as what ended, whether the
// client found it gone while its input was still going in or only after
// (a small backup fits the pipe whole): never the client's own "Lost
// connection" or "Can't connect" text.
TEST_F(BackupBooks, AScratchServerKilledUnderALoadIsNamed) {
  auto made = backups().backup_now();
  ASSERT_TRUE(made) << made.error();
  auto listed = list_backups(folder(), key());
  ASSERT_TRUE(listed && listed->size() == 1u);
  auto secrets = local::load_or_create_secrets(local());
  ASSERT_TRUE(secrets);
  const auto datadir = data_ / "gone";
  auto scratch = ScratchServer::create(fixture_.mariadb_dir(), datadir,
                                       {root_, local::secret_value(*secrets, "DB_PASSWORD")}, {});
  ASSERT_TRUE(scratch) << scratch.error();
  std::ifstream pid_file(scratch_file(datadir, "pid"));
  long pid = 0;
  ASSERT_TRUE(pid_file >> pid);
  // Killed, and waited on until it has ended (its process descriptor says so).
  const int ended = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  ASSERT_GE(ended, 0);
  ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
  pollfd wait{.fd = ended, .events = POLLIN, .revents = 0};
  ASSERT_EQ(::poll(&wait, 1, 30000), 1);
  ::close(ended);
  auto loaded = scratch->load(folder() / made->file, listed->front().manifest, {});
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().message(),
            "The database made for the backup ended while the backup went in.");
  EXPECT_FALSE(scratch->running());
  remove_scratch(datadir);
}

TEST_F(BackupBooks, AnExitMakesOneWhenDueAndDiscardsOneThatDoesNotFinish) {
  backups(1ms).stop_at_exit(true);
  EXPECT_TRUE(names_in(folder()).empty()) << "an unfinished backup was left";
  backups_.reset();

  backups(60s).stop_at_exit(true);
  auto listed = list_backups(folder(), key());
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 1u);
  // Not due again: the newest is fresh.
  backups_.reset();
  backups(60s).stop_at_exit(true);
  EXPECT_EQ(list_backups(folder(), key())->size(), 1u);
}

TEST_F(BackupBooks, TheScheduleBacksUpAfterTheStartOnlyWhenTheNewestIsOld) {
  // No backup yet: one at once (no delay here), then the next a day later.
  auto& b = backups(30s, 0s);
  std::optional<Entry> made;
  // Waits up to 60 seconds (600 looks, 100 ms apart) for the schedule's own thread. An empty
  // working text is also required, so the backup is taken only once that work is over.
  for (int i = 0; i < 600 && !made; ++i) {
    std::this_thread::sleep_for(100ms);
    auto status = b.status();
    if (status.last_good && status.working.empty()) made = status.last_good;
  }
  ASSERT_TRUE(made) << b.status().problem;
  EXPECT_EQ(made->rows, 40u);
  std::optional<std::int64_t> due;
  // The next due time may appear a little after the backup itself, so it is polled separately. An
  // empty optional also differs from the wanted value, which keeps the loop going. 86400 is one
  // day in seconds.
  for (int i = 0; i < 100 && due != made->made_at + 86400; ++i) {
    std::this_thread::sleep_for(50ms);
    due = b.status().next_due;
  }
  EXPECT_EQ(due, made->made_at + 86400);
  backups_.reset();

  // A fresh newest backup: the next start makes none and waits a day from it.
  auto& again = backups(30s, 0s);
  for (int i = 0; i < 100 && !again.status().next_due; ++i) std::this_thread::sleep_for(50ms);
  // The day is counted from when the existing backup was made, not from this start, so restarting
  // the program does not push the next backup back.
  EXPECT_EQ(again.status().next_due, made->made_at + 86400);
  EXPECT_EQ(again.status().backups.size(), 1u);
}

// The bill numbers a server's books hold.
std::set<long long> bill_numbers(std::uint16_t port, const std::string& root) {
  auto listed = test::query(port, "root", root, "SELECT number FROM zentavo.demo_bills;");
  EXPECT_TRUE(listed.ok) << listed.output;
  std::set<long long> numbers;
  std::istringstream lines(listed.output);
  for (std::string line; std::getline(lines, line);)
    if (!trim(line).empty()) numbers.insert(std::stoll(std::string(trim(line))));
  return numbers;
}

// Three tills record bills through the engine's own HTTP API while a backup
// runs: the engine keeps taking them, every acknowledged bill is in the
// books afterwards, and the backup holds one moment of the books: every
// bill acknowledged before it began, none asked for after it ended.
TEST_F(BackupBooks, BillsRecordedThroughTheEngineDuringABackupAreAllKept) {
  // Books of about 20 MB, so that the dump takes a while.
  ASSERT_TRUE(sql("CREATE TABLE zentavo.stock (id INT PRIMARY KEY, item VARCHAR(100), note TEXT);"
                  "SET SESSION max_recursive_iterations = 100000;"
                  "INSERT INTO zentavo.stock "
                  "WITH RECURSIVE n AS (SELECT 1 AS i UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
                  "SELECT i, CONCAT('Item ', i), REPEAT(MD5(i), 30) FROM n;"));
  auto secrets = local::load_or_create_secrets(local());
  ASSERT_TRUE(secrets);
  auto engine = test::DemoEngine::start(ZV_DEMO_ENGINE, port_,
                                        local::secret_value(*secrets, "DB_PASSWORD"));
  ASSERT_TRUE(engine) << engine.error();
  auto& b = backups();

  std::vector<test::BillWriter> tills;
  for (int i = 0; i < 3; ++i) {
    auto till = test::BillWriter::start(*engine, "Till " + std::to_string(i + 1));
    ASSERT_TRUE(till) << till.error();
    tills.push_back(std::move(*till));
  }
  const auto busy = [&](long each) {
    for (int i = 0; i < 3000; ++i) {
      if (std::all_of(tills.begin(), tills.end(), [&](auto& t) { return t.recorded() >= each; }))
        return;
      std::this_thread::sleep_for(10ms);
    }
  };
  busy(10);
  const auto began = test::BillClock::now();
  auto made = b.backup_now();
  const auto ended = test::BillClock::now();
  ASSERT_TRUE(made) << made.error();
  // And a little after it.
  const long so_far = tills[0].recorded();
  busy(so_far + 10);

  std::vector<test::Bill> bills;
  for (auto& till : tills) {
    auto outcome = till.finish();
    EXPECT_EQ(outcome.failure, "");
    bills.insert(bills.end(), outcome.bills.begin(), outcome.bills.end());
  }
  const auto during = std::count_if(bills.begin(), bills.end(), [&](const test::Bill& bill) {
    return bill.asked >= began && bill.acknowledged <= ended;
  });
  EXPECT_GT(during, 0) << "no bill was recorded while the backup ran";

  // Every acknowledged bill is in the books.
  const auto books = bill_numbers(port_, root_);
  for (const auto& bill : bills) EXPECT_TRUE(books.contains(bill.number)) << bill.number;
  auto counted = engine->bill_count();
  ASSERT_TRUE(counted) << counted.error();
  EXPECT_EQ(*counted, 40 + long(bills.size()));

  // The backup as it is put back.
  auto listed = list_backups(folder(), key());
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  const Manifest& m = listed->front().manifest;
  auto secrets_again = local::load_or_create_secrets(local());
  auto scratch = ScratchServer::create(
      fixture_.mariadb_dir(), data_ / "snapshot",
      {root_, local::secret_value(*secrets_again, "DB_PASSWORD")}, {});
  ASSERT_TRUE(scratch) << scratch.error();
  ASSERT_TRUE(scratch->load(folder() / made->file, m, {}));
  const auto snapshot = bill_numbers(scratch->port(), root_);
  (void)scratch->shut_down();

  const auto saved = std::find_if(m.tables.begin(), m.tables.end(),
                                  [](const TableRows& t) { return t.table == "demo_bills"; });
  ASSERT_NE(saved, m.tables.end());
  EXPECT_EQ(saved->rows, snapshot.size());
  for (long long number : snapshot) EXPECT_TRUE(books.contains(number)) << number;
  for (const auto& bill : bills) {
    if (bill.acknowledged < began) {
      EXPECT_TRUE(snapshot.contains(bill.number)) << bill.number;
    }
    if (bill.asked > ended) {
      EXPECT_FALSE(snapshot.contains(bill.number)) << bill.number;
    }
  }
  const auto before = std::count_if(bills.begin(), bills.end(), [&](const test::Bill& bill) {
    return bill.acknowledged < began;
  });
  std::cout << bills.size() << " bills: " << before << " before the backup, " << during
            << " while it ran; " << snapshot.size() - 40 << " in the backup\n";
}

TEST_F(BackupBooks, AFullFolderGetsAClearStatusAndNoHalfFile) {
  std::string why;
  // The disk has 65536 bytes. The 20000 MD5 texts below are 640000 hex digits; even packed at 4
  // bits a digit they need 320000 bytes, almost five times the room.
  auto disk = test::SmallDisk::mount(64 * 1024, why);
  if (!disk) GTEST_SKIP() << why;
  // Rows that do not compress: the backup needs far more than the disk has.
  ASSERT_TRUE(sql("SET SESSION max_recursive_iterations = 100000;"
                  "INSERT INTO zentavo.demo_bills (party, amount) "
                  "WITH RECURSIVE n AS (SELECT 1 AS i UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
                  "SELECT MD5(RAND()), 1 FROM n;"));
  auto& b = backups();
  // The small disk is accepted as a folder; the lack of room shows only when the backup is
  // written.
  ASSERT_TRUE(b.set_folder(disk->path()));
  auto made = b.backup_now();
  ASSERT_FALSE(made) << made->rows << " rows in " << made->size << " bytes";
  EXPECT_EQ(made.error(), "The backup folder " + disk->path().string() +
                              " is full; no backup was made.");
  // The status repeats the same text, so a user who did not start the backup can still learn why
  // there is none.
  EXPECT_EQ(b.status().problem, made.error());
  EXPECT_TRUE(names_in(disk->path()).empty());
}

TEST_F(BackupBooks, AFolderThatIsMissingOrNotWritableIsRefused) {
  auto& b = backups();
  EXPECT_FALSE(b.set_folder(data_ / "not-there"));
  // A relative path would depend on the working directory of the process.
  EXPECT_FALSE(b.set_folder("relative"));
  std::filesystem::create_directories(data_ / "usb");
  ASSERT_TRUE(b.set_folder(data_ / "usb"));
  EXPECT_EQ(b.status().folder, data_ / "usb");
  auto made = b.backup_now();
  ASSERT_TRUE(made) << made.error();
  EXPECT_TRUE(std::filesystem::exists(data_ / "usb" / made->file));
  // The stick is pulled out: a clear status, and no backup.
  std::filesystem::remove_all(data_ / "usb");
  // No backup was tried since the folder went away, so the status has to notice the loss without
  // one.
  EXPECT_NE(b.status().problem.find("is not there"), std::string::npos);
  EXPECT_FALSE(b.backup_now());
}

// Folders another account can write in, or whose way passes through one,
// are refused with the reason; a link given is resolved once, and pointing
// it elsewhere later changes nothing. Nothing planted in the folder is
// written through.
TEST_F(BackupBooks, AFolderOthersControlIsRefusedWithTheReason) {
  auto& b = backups();
  const auto own = data_ / "mine";
  const auto open = data_ / "open";
  std::filesystem::create_directories(own);
  std::filesystem::create_directories(open);
  std::filesystem::permissions(open, std::filesystem::perms::all);
  std::filesystem::create_directory_symlink(own, open / "link");
  struct Case {
    std::filesystem::path folder;
    std::string reason;
  } cases[] = {
      {"/tmp", "other accounts can write in /tmp"},
      {"/dev/shm", "other accounts can write in /dev/shm"},
      {open, "other accounts can write in " + open.string()},
      {open / "link", "other accounts can write in " + open.string()},
  };
  if (::geteuid() == 0) {
    // Another account's folders: only the system's administrator can make them here.
    const auto theirs = data_ / "theirs";
    std::filesystem::create_directories(theirs / "inside");
    std::filesystem::create_directory_symlink(own, theirs / "link");
    ASSERT_EQ(::lchown(theirs.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::lchown((theirs / "inside").c_str(), 65534, 65534), 0);
    cases[0] = {theirs / "inside", theirs.string() + " belongs to another account"};
    cases[1] = {theirs / "link", theirs.string() + " belongs to another account"};
  }
  for (const auto& c : cases) {
    auto set = b.set_folder(c.folder);
    ASSERT_FALSE(set) << c.folder;
    EXPECT_EQ(set.error(), "Zentavo will not keep backups in " + c.folder.string() + ": " +
                               c.reason +
                               ", so another account could read, change or replace them. Choose "
                               "a folder of your own.")
        << set.error();
    EXPECT_EQ(b.status().folder, folder());
  }
  // A folder others can write in that an earlier version took: it takes
  // no backup now, and the status says why.
  data_.write("backup-folder.json", folder_setting_text(open));
  EXPECT_EQ(b.status().problem, "Zentavo will not keep backups in " + open.string() +
                                    ": other accounts can write in " + open.string() +
                                    ", so another account could read, change or replace them. "
                                    "Choose a folder of your own.");
  EXPECT_FALSE(b.backup_now());
  EXPECT_EQ(names_in(open), std::vector<std::string>{"link"});
  std::filesystem::remove(data_ / "backup-folder.json");
  // A link of the owner's own, then pointed elsewhere: the backups stay where it pointed.
  const auto elsewhere = data_ / "elsewhere";
  std::filesystem::create_directories(elsewhere);
  std::filesystem::create_directory_symlink(own, data_ / "usb-link");
  // A link planted where the write probe used to be made: never written through.
  const auto notes = data_.write("notes.txt", "the owner's notes");
  std::filesystem::create_symlink(notes, own / ".zentavo-write-check");
  ASSERT_TRUE(b.set_folder(data_ / "usb-link"));
  EXPECT_EQ(test::read_file(notes), "the owner's notes");
  std::filesystem::remove(data_ / "usb-link");
  std::filesystem::create_directory_symlink(elsewhere, data_ / "usb-link");
  EXPECT_EQ(b.status().folder, own);
  auto made = b.backup_now();
  ASSERT_TRUE(made) << made.error();
  EXPECT_TRUE(std::filesystem::exists(own / made->file));
  EXPECT_TRUE(names_in(elsewhere).empty());
}

}  // namespace
}  // namespace zv::backup

namespace zv::backup {
namespace {

// Where a kill can leave the swap, and what the next start makes of it: the
// books are wholly the old or wholly the restored ones.
TEST(InterruptedRestore, TheNextStartFinishesOrUndoesTheSwap) {
  enum class Books { Old, Restored, Missing };
  struct Case {
    const char* moment;
    const char* note;  // nullptr: none
    bool books, restored, kept;
    Books after;
  } cases[] = {
      {"building, never swapped", nullptr, true, true, false, Books::Old},
      {"making the new database, its folder not there yet", nullptr, true, false, false,
       Books::Old},
      {"note written, nothing moved", R"({"kept":"database.before-restore-1"})", true, true, false,
       Books::Old},
      {"old books kept, restored not moved", R"({"kept":"database.before-restore-1"})", false,
       true, true, Books::Restored},
      {"both moved, note left", R"({"kept":"database.before-restore-1"})", true, false, true,
       Books::Restored},
      {"undo: restored moved away", R"({"kept":"database.before-restore-1","undo":true})", false,
       true, true, Books::Old},
      {"undo: both moved, note left", R"({"kept":"database.before-restore-1","undo":true})", true,
       true, false, Books::Old},
      // The kept books gone by some other hand: the restored ones are all
      // that is left, and are never thrown away.
      {"undo: restored moved away, kept gone", R"({"kept":"database.before-restore-1","undo":true})",
       false, true, false, Books::Restored},
  };
  for (const auto& c : cases) {
    test::TempDir local;
    const auto mark = [&](const char* folder, const char* which) {
      local.write(std::string(folder) + "/which", which);
    };
    if (c.books) mark("database", c.after == Books::Restored && !c.restored ? "restored" : "old");
    if (c.restored) mark(restore_folder_name, "restored");
    if (c.kept) mark("database.before-restore-1", "old");
    if (c.note) local.write("restore-swap.json", c.note);
    // What the scratch server writes beside its folder, from the start.
    local.write(std::string(restore_folder_name) + ".install.log", "installing");

    ASSERT_TRUE(finish_interrupted_restore(local.path())) << c.moment;
    EXPECT_EQ(test::read_file(local / "database/which"), c.after == Books::Old ? "old" : "restored")
        << c.moment;
    EXPECT_FALSE(std::filesystem::exists(local / restore_folder_name)) << c.moment;
    for (const auto& name : names_in(local.path()))
      EXPECT_FALSE(name.starts_with(restore_folder_name)) << c.moment << ": " << name;
    EXPECT_FALSE(std::filesystem::exists(local / "restore-swap.json")) << c.moment;
  }
}

}  // namespace
}  // namespace zv::backup

// Stands in for the program in the backup kill trials: each run does one
// step on real MariaDB servers and can be killed at any moment of it.
//   backup_helper setup   MARIADB LOCAL ROWS         the books with ROWS bills
//   backup_helper add     MARIADB LOCAL ROWS         ROWS more bills
//   backup_helper backup  MARIADB LOCAL FOLDER       one backup; prints "made NAME"
//   backup_helper restore MARIADB LOCAL FOLDER NAME  puts it back; prints "restored"
//   backup_helper weekly  MARIADB LOCAL FOLDER       the weekly check of the newest
//       backup (FOLDER is "backups" in the application-data folder); prints
//       "checked", or "not checked" or "check failed" with the reason
//   backup_helper check   MARIADB LOCAL FOLDER       prints one JSON line: the books'
//       bills, each listed backup read back whole or not (and whether a weekly
//       check marked it failed), and what else is there
// Every run first does what the program's start does: a swap cut short is
// finished or undone, and a server a killed run left is put away.

#include <cstdio>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "backup/backup_file.hpp"
#include "backup/backups.hpp"
#include "backup/folder_setting.hpp"
#include "backup/restore.hpp"
#include "common/text.hpp"
#include "local/database_server.hpp"
#include "local/secrets.hpp"
#include "platform/fs/file.hpp"
#include "platform/process/child_process.hpp"

namespace {

using namespace zv;

// Holds one data folder and, while db is set, the server running on it. open() fills root, engine
// and db; sql(), add() and close() work through what it left there, so open() must have succeeded
// first.
struct Books {
  std::filesystem::path mariadb, local;
  std::string root;
  std::string engine;
  std::optional<local::RunningDatabase> db;

  local::RuntimeLayout layout() const { return {mariadb, {}, {}, {}}; }

  // The order counts. A restore cut short is settled before the secrets are read and the server is
  // started, so both work on the folder that stays in place. A restore step calls this twice: at
  // the start and again after its swap.
  Status open() {
    if (auto made = platform::create_private_folder_path(local); !made) return made;
    if (auto finished = backup::finish_interrupted_restore(local); !finished) return finished;
    auto secrets = local::load_or_create_secrets(local);
    if (!secrets) return fail(secrets.error());
    root = local::secret_value(*secrets, "DB_ROOT_PASSWORD");
    engine = local::secret_value(*secrets, "DB_PASSWORD");
    auto started = local::start_database(layout(), local, *secrets);
    if (!started) return fail(started.error());
    db = std::move(*started);
    return {};
  }
  // Does nothing when no server is running. Clearing db makes a second call harmless, which the
  // restore step relies on when it closes early and main closes again at the end.
  void close() {
    if (db) local::stop_database_server(mariadb, db->port, root, db->server);
    db.reset();
  }
  // Feeds the statements to the mariadb client's standard input and returns what it printed,
  // trimmed. With headings off, a count comes back as bare digits, ready for std::stol.
  Result<std::string> sql(const std::string& text) {
    // Output goes to a memory file instead of a pipe, so the client can't block on a full pipe
    // while this side is still writing its input.
    auto output = platform::memory_file("helper-output", "");
    if (!output) return fail(output.error());
    // The client accepts --no-defaults only as its first argument; it keeps the machine's option
    // files from changing the connection. The password travels in the environment, so it doesn't
    // show among the arguments in a process list.
    auto client = platform::ChildProcess::spawn({
        .program = local::mariadb_program(mariadb, "mariadb"),
        .arguments = {"--no-defaults", "--host=127.0.0.1", "--port=" + std::to_string(db->port),
                      "--user=root", "--batch", "--skip-column-names"},
        .environment = {{"MYSQL_PWD", root}},
        .stdin_from = platform::Input::Pipe,
        .stdout_to = platform::Output::file(*output),
        .end_with_parent = true,
    });
    if (!client) return fail(client.error());
    {
      // The inner block ends the life of this handle and so closes the pipe. Without that end of
      // input the client would go on reading and wait() would not return.
      auto input = client->take_stdin();
      (void)platform::write_all(input, text);
    }
    // In batch mode the client stops at the first SQL error and exits with a nonzero code, so
    // success means that the whole text ran.
    auto status = client->wait();
    if (!status || !status->success()) return fail("the client failed");
    auto text_out = platform::read_all_from_start(*output);
    if (!text_out) return fail(text_out.error());
    return std::string(trim(*text_out));
  }
  Status add(int rows) {
    std::string text =
        "CREATE TABLE IF NOT EXISTS zentavo.demo_bills (number INT AUTO_INCREMENT PRIMARY KEY, "
        "party VARCHAR(200), amount DECIMAL(12,2));\n";
    // One INSERT carries at most 500 rows: 1200 rows become batches of 500, 500 and 200. With 0
    // rows only the CREATE TABLE is sent.
    for (int i = 0; i < rows; i += 500) {
      text += "INSERT INTO zentavo.demo_bills (party, amount) VALUES ";
      // The comma goes before each row but the first of its batch, where j equals i. The amount
      // follows the row's index, so row 7 gets 7.25.
      for (int j = i; j < std::min(rows, i + 500); ++j)
        text += std::string(j > i ? "," : "") + "('Sharma General Store', " + std::to_string(j) + ".25)";
      text += ";\n";
    }
    auto done = sql(text);
    if (!done) return fail(done.error());
    return {};
  }
};

// Returns the exit code, so a caller can return it at once or keep it in code and still reach the
// close at the end.
int failed(const std::string& why) {
  std::cout << "failed " << why << std::endl;
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return failed("usage");
  const std::string step = argv[1];
  Books books{argv[2], argv[3], {}, {}, {}};
  if (auto opened = books.open(); !opened) return failed(opened.error());
  int code = 0;
  auto key = backup::ManifestKey::load_or_create(books.local);
  if (!key) return failed(key.error());
  if (step == "setup" || step == "add") {
    if (auto added = books.add(std::stoi(argv[4])); !added) code = failed(added.error());
    else std::cout << "added" << std::endl;
  } else if (step == "backup") {
    const std::filesystem::path folder = argv[4];
    (void)platform::create_private_folder_path(folder);
    backup::clear_unfinished(folder);
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
    std::string name;
    auto made = backup::make_backup({books.mariadb, books.db->port, books.root}, folder, *key,
                                    "0.5.77", now, {}, {}, &name);
    if (!made) code = failed(made.error());
    else std::cout << "made " << name << std::endl;
  } else if (step == "restore") {
    const std::filesystem::path folder = argv[4];
    const std::string name = argv[5];
    auto listed = backup::list_backups(folder, *key);
    const backup::Listed* chosen = nullptr;
    if (listed)
      for (const auto& l : *listed)
        if (l.name == name) chosen = &l;
    if (chosen == nullptr) {
      code = failed("no such backup");
    } else if (auto verified = backup::verify_backup(folder / name, chosen->manifest,
                                                     backup::verified_copy_path(books.local), {});
               !verified) {
      code = failed(verified.error());
    } else if (auto built = backup::build_restored_folder(
                   books.mariadb, books.local, {books.root, books.engine},
                   backup::verified_copy_path(books.local), chosen->manifest, {});
               !built) {
      code = failed(built.error());
    } else {
      books.close();
      const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch()).count();
      auto kept = backup::swap_in_restored(books.local, now);
      if (!kept) return failed(kept.error());
      if (auto reopened = books.open(); !reopened) return failed(reopened.error());
      std::cout << "restored" << std::endl;
    }
  } else if (step == "weekly") {
    const std::filesystem::path folder = argv[4];
    if (backup::default_backup_folder(folder.parent_path()) != folder) return failed("usage");
    backup::Backups backups({.app_data = folder.parent_path(),
                             .local_data = books.local,
                             .mariadb_dir = books.mariadb,
                             .program_version = "0.5.77"});
    if (auto checked = backups.check_newest({}); checked) {
      std::cout << "checked" << std::endl;
    } else {
      // A check that could not run says so, and the backup keeps its verdict.
      const bool ran = checked.error().message().find("could not run") == std::string::npos;
      std::cout << (ran ? "check failed " : "not checked ") << checked.error().message()
                << std::endl;
    }
  } else if (step == "check") {
    const std::filesystem::path folder = argv[4];
    nlohmann::json report;
    auto rows = books.sql("SELECT COUNT(*) FROM zentavo.demo_bills;");
    report["bills"] = rows ? nlohmann::json(std::stol(*rows)) : nlohmann::json(nullptr);
    report["backups"] = nlohmann::json::array();
    report["others"] = nlohmann::json::array();
    if (auto listed = backup::list_backups(folder, *key)) {
      for (const auto& l : *listed)
        report["backups"].push_back(
            {{"name", l.name},
             {"rows", l.manifest.total_rows()},
             {"checkFailed", l.manifest.restore_check_failed},
             {"ok", bool(backup::check_backup_file(folder / l.name, l.manifest, {}))}});
      std::error_code ignored;
      for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
        const auto name = entry.path().filename().string();
        bool listed_one = false;
        for (const auto& l : *listed)
          listed_one = listed_one || name == l.name || name == backup::manifest_file_name(l.name);
        if (!listed_one) report["others"].push_back(name);
      }
    }
    std::cout << report.dump() << std::endl;
  } else {
    code = failed("unknown step");
  }
  books.close();
  return code;
}

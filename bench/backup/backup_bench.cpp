// Backups, measured on a private MariaDB server with real data:
//   1. bills committed one at a time while no backup runs and while one
//      runs: write latency (p50, p99) and the p99 ratio (goal: at most 2),
//      and every committed bill in the books afterwards;
//   2. books of about MB megabytes: a backup (dump, compress, read back) and
//      a restore (new database, load, row counts) beside mariadb-dump alone
//      to a file and the mariadb client alone loading that file (goal: at
//      most 1.2x each).
//
//   backup_bench [--mb MB] [--bills N]     (defaults: 20 MB, 2000 bills; 1024 for the real figure)

#include <fcntl.h>
#include <mysql.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "backup/backup_file.hpp"
#include "backup/restore.hpp"
#include "backup/scratch_server.hpp"
#include "local/database_server.hpp"
#include "local/secrets.hpp"
#include "platform/fs/file.hpp"
#include "platform/fs/private_dir.hpp"
#include "platform/process/child_process.hpp"

namespace {

using namespace zv;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Because this does not return, the code after an "if (!x) die(...)" line may use x as a success
// without testing it again.
[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "backup_bench: %s\n", why.c_str());
  std::exit(1);
}

struct Connection {
  MYSQL* db = mysql_init(nullptr);
  Connection(std::uint16_t port, const std::string& password) {
    if (!mysql_real_connect(db, "127.0.0.1", "root", password.c_str(), "zentavo", port, nullptr, 0))
      die(mysql_error(db));
  }
  ~Connection() { mysql_close(db); }
  void run(const std::string& sql) {
    if (mysql_query(db, sql.c_str()) != 0) die(mysql_error(db));
    // A result set has to be taken off the connection before its next command, or the client
    // library reports commands out of sync. An INSERT gives a null result here and needs no
    // freeing.
    if (MYSQL_RES* result = mysql_store_result(db)) mysql_free_result(result);
  }
  // The table name goes into the SQL as it stands, so it must be a plain identifier.
  long long count(const std::string& table) {
    run("SELECT COUNT(*) FROM " + table);
    mysql_query(db, ("SELECT COUNT(*) FROM " + table).c_str());
    MYSQL_RES* result = mysql_store_result(db);
    MYSQL_ROW row = mysql_fetch_row(result);
    // COUNT(*) without grouping gives one row, and the client library delivers its value as text,
    // hence the conversion.
    const long long n = std::atoll(row[0]);
    mysql_free_result(result);
    return n;
  }
};

// Takes its own copy to sort, so the caller's latencies stay in the order they were measured.
double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // Picks an existing sample, with no interpolation: with 2000 values, p 0.99 gives index 1980 and
  // p 0.5 gives index 1000. The min keeps p = 1 on the last value instead of one past it.
  return values[std::min(values.size() - 1, std::size_t(p * double(values.size())))];
}

// Commits bills one at a time until told to stop (or count reached);
// each commit's latency in milliseconds.
std::vector<double> commit_bills(Connection& c, long count, const std::atomic<bool>* until) {
  std::vector<double> latencies;
  // With a flag, count is ignored; with a null flag, count decides. The flag is read only between
  // bills, so a bill already begun is finished and recorded before the loop ends.
  for (long i = 0; until ? !until->load() : i < count; ++i) {
    const auto start = Clock::now();
    // Autocommit is the server's default, so each INSERT is a transaction of its own and the
    // measured time includes its commit.
    c.run("INSERT INTO demo_bills (party, amount, note) VALUES ('Counter bill', 40.00, 'tea x 2')");
    // Reached only if the INSERT succeeded, as run ends the program otherwise. The vector's size
    // is therefore also the number of bills committed, which main relies on.
    latencies.push_back(seconds_since(start) * 1000);
  }
  return latencies;
}

// Runs a MariaDB program with the password in its environment; its output to a file.
double timed_tool(const std::filesystem::path& program, std::vector<std::string> arguments,
                  const std::string& password, const std::filesystem::path* output,
                  const std::filesystem::path* input) {
  // Both descriptors live in this scope because spawn is given references to them; they stay open
  // until the child has been waited for.
  std::optional<platform::UniqueFd> out;
  if (output) out = *platform::open_for_output(*output);
  std::optional<platform::UniqueFd> in;
  if (input) {
    auto file = ::open(input->c_str(), O_RDONLY | O_CLOEXEC);
    in = platform::UniqueFd(file);
  }
  // The clock starts once the files are open, so the figure covers starting the tool, its work and
  // its exit.
  const auto start = Clock::now();
  // MYSQL_PWD keeps the password out of the argument list, which process listings show. Streams
  // without a file are connected to null.
  auto child = platform::ChildProcess::spawn({
      .program = program,
      .arguments = std::move(arguments),
      .environment = {{"MYSQL_PWD", password}},
      .stdin_from = in ? platform::Input::File : platform::Input::Null,
      .stdin_file = in ? &*in : nullptr,
      .stdout_to = out ? platform::Output::file(*out) : platform::Output::null(),
  });
  if (!child) die(child.error());
  auto status = child->wait();
  // A tool that exits with an error ends the benchmark, so a partial dump or load never yields a
  // time to compare with.
  if (!status || !status->success()) die(program.string() + " failed");
  return seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
  long megabytes = 20, bills = 2000;
  // Arguments are read in pairs: a last flag without a value is ignored, and an unknown flag is
  // skipped together with its value.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--mb") megabytes = std::atol(argv[i + 1]);
    else if (flag == "--bills") bills = std::atol(argv[i + 1]);
  }
  const std::filesystem::path mariadb = std::filesystem::path(ZV_STAGE_DIR) / "local-runtime/mariadb";
  auto root_dir = platform::ScratchFolder::create("zv-backup-bench-");
  if (!root_dir) die(root_dir.error());
  const auto local = root_dir->path() / "local";
  const auto folder = root_dir->path() / "backups";
  (void)platform::create_private_folder_path(local);
  (void)platform::create_private_folder_path(folder);
  auto secrets = local::load_or_create_secrets(local);
  if (!secrets) die(secrets.error());
  const std::string root = local::secret_value(*secrets, "DB_ROOT_PASSWORD");
  const backup::Accounts accounts{root, local::secret_value(*secrets, "DB_PASSWORD")};
  auto db = local::start_database({mariadb, {}, {}, {}}, local, *secrets);
  if (!db) die(db.error());

  {
    // The inner scope closes this connection before the measurements begin.
    Connection c(db->port, root);
    c.run("CREATE TABLE demo_bills (number BIGINT AUTO_INCREMENT PRIMARY KEY, party VARCHAR(200), "
          "amount DECIMAL(12,2), note TEXT, recorded_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP)");
    // About 1 KB a row: the books' size in megabytes.
    const std::string filler(900, 'x');
    // With the default 20 MB this is 20480 rows, each with 900 bytes of filler plus the other
    // columns.
    const long rows = megabytes * 1024;
    // Up to 1000 rows share one INSERT, which makes filling quick and each statement a little
    // under 1 MB. For 20480 rows that is 21 statements, the last with 480 rows.
    for (long i = 0; i < rows; i += 1000) {
      std::string sql = "INSERT INTO demo_bills (party, amount, note) VALUES ";
      for (long j = i; j < std::min(rows, i + 1000); ++j)
        sql += std::string(j > i ? "," : "") + "('Sharma General Store'," + std::to_string(j % 9999) +
               ".50,'" + filler + "')";
      c.run(sql);
    }
    std::printf("books: %ld MB in %ld rows\n", megabytes, rows);
  }

  // 1. Bills during a backup.
  {
    Connection c(db->port, root);
    // Counted before the idle bills, so the difference taken at the end covers both the idle bills
    // and those written during the backup.
    const long before = c.count("demo_bills");
    const auto idle = commit_bills(c, bills, nullptr);
    std::atomic<bool> done{false};
    std::vector<double> during;
    // Until the join, the writer thread alone uses c and during: a client handle must not serve
    // two threads at once, and the vector has no lock. The backup is given the port and password
    // instead of this connection.
    std::thread writer([&] { during = commit_bills(c, 0, &done); });
    const auto start = Clock::now();
    auto made = backup::make_backup({mariadb, db->port, root}, folder, "bench", 1, {});
    // Read before the writer is told to stop, so waiting for its last bill does not lengthen the
    // backup's time.
    const double took = seconds_since(start);
    // The writer is stopped and joined before made is checked, so that die does not exit the
    // process while the thread is still using the connection.
    done = true;
    writer.join();
    if (!made) die(made.error());
    const long after = c.count("demo_bills");
    // With 2000 idle bills and 350 during the backup, the table must have grown by exactly 2350
    // rows; a lost or doubled bill prints NO.
    const long committed = long(idle.size() + during.size());
    std::printf("bills committed: %ld idle, %zu during a %.2f s backup; all there: %s\n",
                long(idle.size()), during.size(), took,
                after - before == committed ? "yes" : "NO");
    const double idle_p99 = percentile(idle, 0.99), during_p99 = percentile(during, 0.99);
    std::printf("write latency idle:   p50 %.2f ms, p99 %.2f ms\n", percentile(idle, 0.5), idle_p99);
    std::printf("write latency backup: p50 %.2f ms, p99 %.2f ms\n", percentile(during, 0.5), during_p99);
    std::printf("p99 during a backup / idle: %.2fx (goal at most 2x)\n", during_p99 / idle_p99);
    // Part 2 makes its backup in an empty folder again.
    std::filesystem::remove_all(folder);
    (void)platform::create_private_folder_path(folder);
  }

  // 2. Backup and restore beside the MariaDB tools alone.
  {
    const auto plain = root_dir->path() / "plain.sql";
    // The single transaction dumps a consistent snapshot of InnoDB tables, and quick streams rows
    // instead of holding a table in memory. MariaDB programs accept --no-defaults only as the
    // first option.
    const double dump_alone = timed_tool(
        mariadb / "bin/mariadb-dump",
        {"--no-defaults", "--host=127.0.0.1", "--port=" + std::to_string(db->port), "--user=root",
         "--single-transaction", "--quick", "--routines", "--events", "--triggers", "--hex-blob",
         "zentavo"},
        root, &plain, nullptr);
    const auto start = Clock::now();
    auto made = backup::make_backup({mariadb, db->port, root}, folder, "bench", 2, {});
    if (!made) die(made.error());
    const double ours = seconds_since(start);
    std::printf("backup: %.2f s (%.1f MB compressed) beside mariadb-dump alone %.2f s (%.1f MB): %.2fx (goal at most 1.2x)\n",
                ours, double(made->size) / 1048576, dump_alone,
                double(std::filesystem::file_size(plain)) / 1048576, ours / dump_alone);

    // Each restore into a fresh scratch server; only the loading is compared.
    auto alone_server = backup::ScratchServer::create(mariadb, root_dir->path() / "alone", accounts, {});
    // The server is created before timed_tool starts its clock, so the client's figure holds
    // loading alone.
    if (!alone_server) die(alone_server.error());
    const double load_alone =
        timed_tool(mariadb / "bin/mariadb",
                   {"--no-defaults", "--host=127.0.0.1",
                    "--port=" + std::to_string(alone_server->port()), "--user=root", "zentavo"},
                   root, nullptr, &plain);
    (void)alone_server->shut_down();

    // Two clocks run from here on: this one spans server creation, loading, counting and shutdown,
    // while load_start covers the load call alone, the part set against the client.
    const auto restore_start = Clock::now();
    // The 2 must stay the same as the number given to make_backup above, since this name is used
    // to find that backup in the folder.
    const auto name = backup::backup_file_name(2);
    auto ours_server = backup::ScratchServer::create(mariadb, root_dir->path() / "ours", accounts, {});
    if (!ours_server) die(ours_server.error());
    const double made_server = seconds_since(restore_start);
    const auto load_start = Clock::now();
    if (auto loaded = ours_server->load(folder / name, *made, {}); !loaded) die(loaded.error());
    const double load_ours = seconds_since(load_start);
    // The row counts are compared with those recorded when the backup was made, so a fast but
    // incomplete load ends the run instead of printing a good ratio.
    auto counted = ours_server->count_rows(made->tables, {});
    if (!counted || backup::count_mismatch(made->tables, *counted)) die("row counts differ");
    (void)ours_server->shut_down();
    std::printf("restore: loading %.2f s beside the mariadb client alone %.2f s: %.2fx (goal at most 1.2x); "
                "with a new database and its server %.2f s, whole restore %.2f s\n",
                load_ours, load_alone, load_ours / load_alone, made_server,
                seconds_since(restore_start));
  }
  // The server's data lies under root_dir, which is still alive here and is destroyed only when
  // main returns.
  local::stop_database_server(mariadb, db->port, root, db->server);
  return 0;
}

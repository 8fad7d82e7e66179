// Backups, measured on a private MariaDB server with books of about MB
// megabytes:
//   1. the demo engine recording bills over its HTTP API, one till, while
//      no backup runs and while one runs: write latency (p50, p99), the p99
//      ratio (goal: at most 2) and every acknowledged bill in the books;
//   2. a backup (dump, compress, flush, read back, rename) beside
//      mariadb-dump alone writing the same dump to a file, with the same
//      options and the same (background) priority (goal: at most 1.2x), and
//      where the backup's time goes;
//   3. a restore's loading (read back, decompress, the client) beside the
//      mariadb client alone loading the plain dump (goal: at most 1.2x),
//      each reading its file from the disk.
// Ours and the peer run in turns, in alternating order, ROUNDS times; the
// load average is printed beside each figure.
//
//   backup_bench [--mb MB] [--bills N] [--rounds R] [--dir FOLDER]
//   (defaults: 20 MB, 1000 bills, 3 rounds, the system's temporary folder;
//   --mb 1024 for the real figure)

#include <fcntl.h>
#include <unistd.h>
#include <mysql.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "backup/backup_file.hpp"
#include "backup/dump_scan.hpp"
#include "backup/gzip_stream.hpp"
#include "backup/restore.hpp"
#include "backup/scratch_server.hpp"
#include "common/sha256.hpp"
#include "engine_bills.hpp"
#include "local/database_server.hpp"
#include "local/secrets.hpp"
#include "platform/fs/file.hpp"
#include "platform/fs/private_dir.hpp"
#include "platform/process/child_process.hpp"

namespace {

// Backups the benchmark makes are its own; the key only signs their manifests.
const zv::backup::ManifestKey bench_key = zv::backup::ManifestKey::from_bytes(std::string(32, 'b'));

using namespace zv;
using Clock = std::chrono::steady_clock;

// Clock is steady_clock, so a change of the system time during a run cannot bend a figure.
double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Never returns, so callers use the checked value on the next line without an else branch.
// std::exit does not unwind the stack: destructors of local objects do not run on this path.
[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "backup_bench: %s\n", why.c_str());
  std::exit(1);
}

// Takes the first three fields of the line, the averages over 1, 5 and 15 minutes. If the file
// cannot be read the fields stay empty and the figure is still printed.
std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return "load " + one + " " + five + " " + fifteen;
}

// Owns one client handle, opened as root on the zentavo database and closed once, which is why
// copying is deleted. A handle serves one statement at a time, so each writer thread of make_books
// opens its own.
struct Connection {
  MYSQL* db = mysql_init(nullptr);
  Connection(std::uint16_t port, const std::string& password) {
    if (!mysql_real_connect(db, "127.0.0.1", "root", password.c_str(), "zentavo", port, nullptr, 0))
      die(mysql_error(db));
  }
  ~Connection() { mysql_close(db); }
  Connection(const Connection&) = delete;
  void run(const std::string& sql) {
    // The length is passed along, so a statement of a megabyte or more need not be measured by a
    // search for its end.
    if (mysql_real_query(db, sql.data(), sql.size()) != 0) die(mysql_error(db));
    // A result left unread would make the next statement on this connection fail. Statements
    // without rows, such as CREATE and INSERT, give null here and need no freeing.
    if (MYSQL_RES* result = mysql_store_result(db)) mysql_free_result(result);
  }
  // The table name goes into the SQL as it is, so pass a name written in the code. COUNT(*) gives
  // exactly one row, even for an empty table.
  long long count(const std::string& table) {
    const std::string sql = "SELECT COUNT(*) FROM " + table;
    if (mysql_query(db, sql.c_str()) != 0) die(mysql_error(db));
    MYSQL_RES* result = mysql_store_result(db);
    MYSQL_ROW row = mysql_fetch_row(result);
    const long long n = std::atoll(row[0]);
    mysql_free_result(result);
    return n;
  }
};

// Sorts its own copy, so the caller's samples keep their order. p runs from 0 to 1 and the index
// is p times the count, cut down to a whole number: 50 values at 0.99 give 49.5, so index 49, the
// largest. The min keeps p = 1 inside the array.
double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, std::size_t(p * double(values.size())))];
}

// An even count takes the mean of the two middle values: 4 rounds use indexes 1 and 2, while 3
// rounds use index 1 alone.
double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t half = values.size() / 2;
  return values.size() % 2 ? values[half] : (values[half - 1] + values[half]) / 2;
}

// Books that look like a shop's: bills and their lines with varied words,
// so that the dump compresses as real books do (about 1 KB a line). Made
// with multi-row inserts on four connections at once.
void make_books(std::uint16_t port, const std::string& root, long megabytes) {
  Connection c(port, root);
  c.run("CREATE TABLE demo_bills (number INT AUTO_INCREMENT PRIMARY KEY, "
        "recorded_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP, party VARCHAR(255) NOT NULL, "
        "amount VARCHAR(40) NOT NULL, sent_to_tally TINYINT NOT NULL DEFAULT 0) CHARACTER SET utf8mb4");
  c.run("CREATE TABLE bill_lines (id BIGINT PRIMARY KEY, bill INT NOT NULL, item VARCHAR(120), "
        "quantity INT, rate DECIMAL(12,2), note TEXT, KEY (bill)) CHARACTER SET utf8mb4");
  static const char* words[] = {
      "tea",    "sugar",  "rice",   "dal",    "atta",    "ghee",   "soap",    "salt",
      "oil",    "masala", "biscuit", "milk",  "paneer",  "curd",   "bread",   "jam",
      "Sharma", "General", "Store",  "Gupta", "Traders", "cash",   "UPI",     "card",
      "GST",    "CGST",   "SGST",   "HSN",    "return",  "credit", "debit",   "packet",
      "kg",     "litre",  "dozen",  "box",    "Mumbai",  "Pune",   "Delhi",   "Indore",
      "paid",   "due",    "urgent", "deliver", "morning", "evening", "counter", "regular"};
  // A line takes about 1 KB, so 1024 of them make a megabyte, with eight lines to a bill: 20 MB
  // gives 20480 lines and 2560 bills. At least one bill is made even for 0 MB.
  const long lines = megabytes * 1024;
  const long bills = std::max(1L, lines / 8);
  const auto start = Clock::now();
  {
    std::string sql;
    for (long i = 0; i < bills; ++i) {
      // An empty string means that a new statement begins; otherwise the row joins the one being
      // built.
      if (sql.empty()) sql = "INSERT INTO demo_bills (party, amount) VALUES ";
      else sql += ',';
      // Indexes 16 to 21 give the party's first word and 0 to 15 its second, so i = 7 makes
      // "General salt" with the amount 7.00. No word holds a quote, so nothing needs escaping;
      // keep it so when adding words.
      sql += "('" + std::string(words[16 + i % 6]) + " " + words[i % 16] + "','" +
             std::to_string(i % 99991) + ".00')";
      // Sends the statement once it passes 1 MiB, or at the last row so that no remainder is left
      // behind. The exchange empties sql, which is what makes the next row start a new INSERT.
      if (sql.size() > 1 << 20 || i + 1 == bills) c.run(std::exchange(sql, {}));
    }
  }
  constexpr int writers = 4;
  std::vector<std::jthread> threads;
  for (int w = 0; w < writers; ++w) {
    // w is copied because the loop changes it while the thread runs. The rest is taken by
    // reference and outlives the threads, which are joined before the function returns.
    threads.emplace_back([&, w] {
      Connection mine(port, root);
      // Each writer starts from its own fixed value, so it draws the same numbers in every run.
      // The + 1 matters: a zero seed would stay zero for ever under the shifts and xors below.
      std::uint64_t seed = 0x9e3779b97f4a7c15ull * std::uint64_t(w + 1);
      const auto next = [&] {
        seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
        return seed;
      };
      std::string sql;
      // The writers step through the lines four apart (0, 4, 8 and 1, 5, 9 and so on), so no two
      // of them insert the same primary key.
      for (long i = w; i < lines; i += writers) {
        if (sql.empty()) sql = "INSERT INTO bill_lines VALUES ";
        else sql += ',';
        std::string note;
        // 900 characters of note bring the row near the 1 KB on which the count of lines rests.
        while (note.size() < 900) {
          note += words[next() % std::size(words)];
          note += next() % 5 == 0 ? ", " : " ";
          if (next() % 7 == 0) note += std::to_string(next() % 10000);
        }
        sql += "(" + std::to_string(i) + "," + std::to_string(1 + i / 8) + ",'" +
               words[next() % 16] + " " + words[32 + next() % 4] + "'," +
               std::to_string(1 + next() % 20) + "," + std::to_string(next() % 5000) + ".50,'" +
               note + "')";
        // The next index this writer would take is i + writers, so this test finds its own last
        // row rather than the last row of the table.
        if (sql.size() > 1 << 20 || i + writers >= lines) mine.run(std::exchange(sql, {}));
      }
    });
  }
  // Destroying a jthread joins it, so the rows are all in before the time is printed and before
  // any part of the benchmark starts.
  threads.clear();
  std::printf("books: %ld bills with %ld lines, about %ld MB, made in %.1f s (%s)\n", bills,
              lines, megabytes, seconds_since(start), load_average().c_str());
}

// The MariaDB programs accept --no-defaults only as the first argument. The password is left out
// because timed_tool hands it over in the environment. A change to the backup's options must be
// made here too, or the ratio compares two different dumps.
std::vector<std::string> dump_arguments(std::uint16_t port) {
  // The very options a backup gives the tool.
  return {"--no-defaults", "--host=127.0.0.1", "--port=" + std::to_string(port), "--user=root",
          "--single-transaction", "--quick", "--routines", "--events", "--triggers",
          "--hex-blob", "--default-character-set=utf8mb4", "zentavo"};
}

// Runs a MariaDB program with the password in its environment, its input
// or output a file.
double timed_tool(const std::filesystem::path& program, std::vector<std::string> arguments,
                  const std::string& password, const std::filesystem::path* output,
                  const std::filesystem::path* input, bool background = false) {
  // A null path leaves its optional empty and the child gets the null device instead. The
  // descriptors are held here so that they stay open until the child has been waited for.
  std::optional<platform::UniqueFd> out, in;
  if (output) out = *platform::open_for_output(*output);
  if (input) {
    const int fd = ::open(input->c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) die("cannot read " + input->string());
    in = platform::UniqueFd(fd);
  }
  // Started after the files are open, so the time covers the program from its spawn to its exit.
  const auto start = Clock::now();
  auto child = platform::ChildProcess::spawn({
      .program = program,
      .arguments = std::move(arguments),
      .environment = {{"MYSQL_PWD", password}},
      .stdin_from = in ? platform::Input::File : platform::Input::Null,
      .stdin_file = in ? &*in : nullptr,
      .stdout_to = out ? platform::Output::file(*out) : platform::Output::null(),
      .background = background,
  });
  if (!child) die(child.error());
  auto status = child->wait();
  // A failed run ends the benchmark, so a half-written dump or a broken load never enters the
  // medians.
  if (!status || !status->success()) die(program.string() + " failed");
  return seconds_since(start);
}

// The file's pages leave the system's cache: the next read comes from the disk.
void forget_cached(const std::filesystem::path& file) {
  // The flush must come before the advice, because DONTNEED leaves dirty pages in memory and a
  // file written a moment ago would still be read from there. Offset 0 with length 0 means the
  // whole file.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) die("cannot read " + file.string());
  ::fdatasync(fd);
  (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

// The engine's write latency with and without a backup running, in turns.
void bills_during_backups(const std::filesystem::path& mariadb, std::uint16_t port,
                          const std::string& root, const std::string& engine_password,
                          const std::filesystem::path& folder, long bills, int rounds) {
  auto engine = test::DemoEngine::start(ZV_DEMO_ENGINE, port, engine_password);
  if (!engine) die(engine.error());
  Connection c(port, root);
  // The table already holds the bills of make_books, so the check at the end compares the growth,
  // not the total.
  const long long before = c.count("demo_bills");
  std::vector<double> idle_all, during_all;
  long acknowledged = 0;
  for (int round = 1; round <= rounds; ++round) {
    auto idle_till = test::BillWriter::start(*engine, "Idle till", bills);
    if (!idle_till) die(idle_till.error());
    auto idle = idle_till->finish_when_done(std::chrono::minutes(10));
    if (!idle.failure.empty()) die(idle.failure);
    // Read before the backup starts, so the idle figure is printed with the load it was measured
    // under.
    const std::string idle_load = load_average();

    // This till starts before the backup and is finished after it, so its bills cover the backup's
    // whole length and their number depends on how long it takes.
    auto till = test::BillWriter::start(*engine, "Till during a backup");
    if (!till) die(till.error());
    const auto start = Clock::now();
    // Numbering from 1001 keeps these backups apart from those of the second part, which count
    // from 1 in the same folder.
    auto made = backup::make_backup({mariadb, port, root}, folder, bench_key, "bench", 1000 + round, {});
    const double took = seconds_since(start);
    // The till is finished before either result is checked, and after the backup's time was taken,
    // so winding it down is not counted.
    auto during = till->finish();
    if (!made) die(made.error());
    if (!during.failure.empty()) die(during.failure);
    (void)backup::remove_backup(folder, backup::backup_file_name(1000 + round));

    std::vector<double> idle_ms, during_ms;
    for (const auto& b : idle.bills) idle_ms.push_back(b.milliseconds());
    for (const auto& b : during.bills) during_ms.push_back(b.milliseconds());
    std::printf("round %d: idle %zu bills p50 %.2f ms p99 %.2f ms (%s); during a %.1f s backup %zu "
                "bills p50 %.2f ms p99 %.2f ms (%s): p99 %.2fx\n",
                round, idle_ms.size(), percentile(idle_ms, 0.5), percentile(idle_ms, 0.99),
                idle_load.c_str(), took, during_ms.size(), percentile(during_ms, 0.5),
                percentile(during_ms, 0.99), load_average().c_str(),
                percentile(during_ms, 0.99) / percentile(idle_ms, 0.99));
    // The samples are pooled so that the final p99 is taken over the bills of all rounds together,
    // not averaged from the p99 of each round.
    idle_all.insert(idle_all.end(), idle_ms.begin(), idle_ms.end());
    during_all.insert(during_all.end(), during_ms.begin(), during_ms.end());
    acknowledged += long(idle.bills.size() + during.bills.size());
  }
  // Counted when both tills of the last round have finished. With 2560 bills before and three
  // rounds of 1000 idle and 400 during a backup, it must be 6760: a growth of exactly 4200.
  const long long after = c.count("demo_bills");
  std::printf("engine write latency idle:          p50 %.2f ms, p99 %.2f ms (%zu bills)\n",
              percentile(idle_all, 0.5), percentile(idle_all, 0.99), idle_all.size());
  std::printf("engine write latency during backup: p50 %.2f ms, p99 %.2f ms (%zu bills)\n",
              percentile(during_all, 0.5), percentile(during_all, 0.99), during_all.size());
  std::printf("p99 during a backup / idle: %.2fx (goal at most 2x); acknowledged %ld, in the "
              "books %lld: %s\n",
              percentile(during_all, 0.99) / percentile(idle_all, 0.99), acknowledged,
              after - before, after - before == acknowledged ? "none lost" : "BILLS LOST");
}

// What each step of a backup costs on its own, over the plain dump: where
// the time of a backup goes.
void step_costs(const std::filesystem::path& plain, const std::filesystem::path& compressed) {
  // Feeds the file to each in blocks of up to 1 MiB. The view points into a buffer that the next
  // read overwrites, so each must not keep it. Blocks end anywhere, even inside a line, so the
  // scanner and the streams live outside the lambdas and carry their state between calls.
  const auto timed = [](const std::filesystem::path& file, auto&& each) {
    auto in = platform::ReadFile::open(file);
    if (!in) die(in.error());
    std::vector<unsigned char> buffer(1 << 20);
    const auto start = Clock::now();
    for (;;) {
      auto n = in->read(buffer);
      if (!n) die(n.error());
      if (*n == 0) break;
      each(std::string_view(reinterpret_cast<const char*>(buffer.data()), *n));
    }
    return seconds_since(start);
  };
  // The cost of reading alone. The other figures include their own reading too, so compare them
  // with this one.
  const double read = timed(plain, [](std::string_view) {});
  backup::DumpScanner scanner;
  const double scan = timed(plain, [&](std::string_view text) { scanner.feed(text); });
  auto gzip = backup::GzipWriter::create(1);
  std::string out;
  // The output is thrown away after each block, which keeps memory flat however large the dump is.
  const double deflate = timed(plain, [&](std::string_view text) {
    (void)gzip->write(text, out);
    out.clear();
  });
  auto sha = Sha256::create();
  // Hashing and unpacking run over the compressed file, so these two passes read fewer bytes than
  // those over the plain dump.
  const double digest = timed(compressed, [&](std::string_view bytes) {
    (void)sha->update({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
  });
  auto reader = backup::GzipReader::create();
  const double inflate = timed(compressed, [&](std::string_view bytes) {
    (void)reader->read(bytes, out);
    out.clear();
  });
  std::printf("steps alone (the dump's text, cached): read %.2f s, scan %.2f s, gzip level 1 "
              "%.2f s; (the backup) SHA-256 %.2f s, gunzip %.2f s (%s)\n",
              read, scan, deflate, digest, inflate, load_average().c_str());
}

}  // namespace

// The order matters: the books come first, and the third part loads the plain dump and the backup
// that the last round of the second part left behind. That needs at least one round.
int main(int argc, char** argv) {
  long megabytes = 20, bills = 1000;
  int rounds = 3;
  std::filesystem::path dir;
  // Options are read in pairs, so a last option without a value is passed over.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--mb") megabytes = std::atol(argv[i + 1]);
    else if (flag == "--bills") bills = std::atol(argv[i + 1]);
    else if (flag == "--rounds") rounds = std::atoi(argv[i + 1]);
    else if (flag == "--dir") dir = argv[i + 1];
    else die("unknown option " + flag);
  }
  // Must come before the scratch folder is created, since that is where the choice of temporary
  // folder takes effect.
  if (!dir.empty()) setenv("TMPDIR", dir.c_str(), 1);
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
  std::printf("backup_bench: %ld MB, %ld bills a round, %d rounds, in %s (%s)\n", megabytes, bills,
              rounds, root_dir->path().c_str(), load_average().c_str());
  make_books(db->port, root, megabytes);

  // 1. Bills during a backup.
  bills_during_backups(mariadb, db->port, root, accounts.engine_password, folder, bills, rounds);

  // 2. Backup beside mariadb-dump alone, in turns.
  const auto plain = root_dir->path() / "plain.sql";
  std::vector<double> ours_all, alone_all;
  // Kept outside the loop, because step_costs and the restores use the last backup's name and
  // manifest.
  std::optional<backup::Manifest> made;
  std::string name;
  for (int round = 1; round <= rounds; ++round) {
    double alone = 0, ours = 0, dumped = 0, flushed = 0;
    std::optional<backup::Manifest> this_one;
    const auto run_ours = [&] {
      // The earlier backup is removed before the clock starts, so its removal is not counted and
      // one backup at most from this loop is on the disk.
      if (made) (void)backup::remove_backup(folder, name);
      name = backup::backup_file_name(round);
      const auto start = Clock::now();
      this_one.reset();
      auto result = backup::make_backup(
          {mariadb, db->port, root}, folder, bench_key, "bench", round, {},
          [&](std::string_view step, std::uint64_t) {
            // Each "dumping" report overwrites the time, so the last one stands; the first report
            // of another step sets flushed, where 0 means not seen yet. Reports at 2.0 s and 2.3 s
            // in a backup of 2.9 s split it into 2.0, 0.3 and 0.6 s.
            if (step == "dumping") dumped = seconds_since(start);
            else if (flushed == 0) flushed = seconds_since(start);
          });
      if (!result) die(result.error());
      ours = seconds_since(start);
      made = *result;
    };
    const auto run_alone = [&] {
      // At the priority the backup gives its own dump.
      alone = timed_tool(mariadb / "bin/mariadb-dump", dump_arguments(db->port), root, &plain,
                         nullptr, true);
    };
    // Odd rounds run the peer first and even rounds ours, so that neither side gains each time
    // from what the other left in the caches.
    if (round % 2) run_alone(), run_ours();
    else run_ours(), run_alone();
    std::printf("round %d: backup %.2f s (dump read %.2f s, compressed and flushed %.2f s, read "
                "back and in place %.2f s; %.1f MB) beside mariadb-dump alone %.2f s (%.1f MB): "
                "%.2fx (%s)\n",
                round, ours, dumped, flushed - dumped, ours - flushed,
                double(made->size) / 1048576, alone,
                double(std::filesystem::file_size(plain)) / 1048576, ours / alone,
                load_average().c_str());
    ours_all.push_back(ours);
    alone_all.push_back(alone);
  }
  std::printf("backup: median %.2f s beside mariadb-dump alone %.2f s: %.2fx (goal at most 1.2x)\n",
              median(ours_all), median(alone_all), median(ours_all) / median(alone_all));
  step_costs(plain, folder / name);

  // 3. Restore beside the mariadb client alone, in turns; each into a fresh
  // scratch server, whose making is not compared.
  std::vector<double> load_ours_all, load_alone_all;
  // Shared by both sides and never set back, so each scratch server gets a new folder: 3 rounds
  // make scratch-1 to scratch-6.
  int scratch_number = 0;
  for (int round = 1; round <= rounds; ++round) {
    double alone = 0, ours = 0, server = 0;
    const auto run_alone = [&] {
      const auto datadir = root_dir->path() / ("scratch-" + std::to_string(++scratch_number));
      auto s = backup::ScratchServer::create(mariadb, datadir, accounts, {});
      if (!s) die(s.error());
      // Like the backup, which left the cache when it was read back, the
      // plain dump is read from the disk.
      forget_cached(plain);
      // The port is the scratch server's own, not db->port, so the load does not touch the books
      // the dump came from.
      alone = timed_tool(mariadb / "bin/mariadb",
                         {"--no-defaults", "--host=127.0.0.1", "--port=" + std::to_string(s->port()),
                          "--user=root", "--default-character-set=utf8mb4", "zentavo"},
                         root, nullptr, &plain);
      (void)s->shut_down();
      backup::remove_scratch(datadir);
    };
    const auto run_ours = [&] {
      const auto datadir = root_dir->path() / ("scratch-" + std::to_string(++scratch_number));
      const auto start = Clock::now();
      auto s = backup::ScratchServer::create(mariadb, datadir, accounts, {});
      if (!s) die(s.error());
      server = seconds_since(start);
      // A second clock, so that creating the server is reported on its own and stays out of the
      // ratio.
      const auto load_start = Clock::now();
      if (auto loaded = s->load(folder / name, *made, {}); !loaded) die(loaded.error());
      ours = seconds_since(load_start);
      // Checked after the load's time is taken: a quick load counts only if the tables hold the
      // rows the manifest lists.
      auto counted = s->count_rows(made->tables, {});
      if (!counted || backup::count_mismatch(made->tables, *counted)) die("row counts differ");
      (void)s->shut_down();
      backup::remove_scratch(datadir);
    };
    if (round % 2) run_alone(), run_ours();
    else run_ours(), run_alone();
    std::printf("round %d: restore's loading %.2f s beside the mariadb client alone %.2f s: %.2fx; "
                "a new database and its server %.2f s (%s)\n",
                round, ours, alone, ours / alone, server, load_average().c_str());
    load_ours_all.push_back(ours);
    load_alone_all.push_back(alone);
  }
  std::printf("restore: median loading %.2f s beside the mariadb client alone %.2f s: %.2fx (goal "
              "at most 1.2x)\n",
              median(load_ours_all), median(load_alone_all),
              median(load_ours_all) / median(load_alone_all));
  // The server is stopped while root_dir, which holds its data, is still alive.
  local::stop_database_server(mariadb, db->port, root, db->server);
  return 0;
}

// The private database server against Debian's real MariaDB, through a
// fixture installation. Runs as root and, in a second CTest entry, as an
// ordinary user.

#include "local/database_server.hpp"

#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>
#include <stop_token>
#include <chrono>
#include <thread>

#include "../../support/temp_dir.hpp"
#include "cmdline_watch.hpp"
#include "common/text.hpp"
#include "local/database_install.hpp"
#include "local/secrets.hpp"
#include "mariadb_fixture.hpp"
#include "platform/fs/file.hpp"
#include "platform/process/child_process.hpp"
#include "platform/process/other_process.hpp"
#include "platform/process/process_alive.hpp"
#include "platform/protect/user_key.hpp"

namespace zv::local {
namespace {

using test::CmdlineWatch;
using test::MariadbFixture;
using test::read_file;
using test::mode_of;
using test::PrivateUser;
using test::ScopedEnv;
using test::TempDir;
using test::query;

// Runs a real server in a throwaway data folder and judges it from outside, by its files, its
// processes and SQL queries. SetUp makes the secrets and gives their values to the command-line
// watch before a server can start. start() lists what it brought up in running_, and TearDown
// stops whatever is still listed there before it reads the watch. Clearing running_ without a stop
// leaves the server alive, which is how tests imitate a program that died. Tests that look at a
// server's exit status move its entry out first, so that TearDown does not stop it a second time.
class DatabaseServer : public ::testing::Test {
 protected:
  void SetUp() override {
    auto loaded = load_or_create_secrets(data_.path());
    ASSERT_TRUE(loaded) << loaded.error();
    secrets_ = *loaded;
    // Has to come before the first start, because the watch compares a command line only with the
    // texts it knows at the moment of the scan.
    for (const auto& [name, value] : secrets_) watch_.forbid(value);
    // The watch does not keep command lines in general, only which of the texts named in advance
    // turned up; without this line saw() would find nothing after the start.
    watch_.expect_seen("mariadb-install-db");
  }

  void TearDown() override {
    // A failed ASSERT returns from the test body early, so servers are ended here. The watch still
    // runs meanwhile, which puts the command lines of the shutdown under the same check.
    for (auto& running : running_)
      stop_database_server(fixture_.mariadb_dir(), running.port, root_password(), running.server);
    EXPECT_EQ(watch_.leaks(), std::vector<std::string>{}) << "a password was on a command line";
    EXPECT_EQ(mode_of(data_ / "secrets.env"), 0600u);
    EXPECT_EQ(mode_of(*platform::user_key_file()), 0600u);
  }

  // Hands out just the port; the process handle stays in running_. A failed start adds no entry,
  // so there is nothing to stop for it later.
  Result<std::uint16_t> start() {
    auto started = start_database(fixture_.layout(), data_.path(), secrets_);
    if (!started) return fail(started.error());
    running_.push_back(std::move(*started));
    return running_.back().port;
  }
  void stop_all() {
    for (auto& running : running_)
      stop_database_server(fixture_.mariadb_dir(), running.port, root_password(), running.server);
    // Without this, TearDown would stop the same servers again.
    running_.clear();
  }
  // The logs say why, should a start fail that should not.
  std::string logs() const {
    return "\ninstall.log:\n" + read_file(data_ / "install.log") + "\ndatabase.log:\n" +
           read_file(data_ / "database.log");
  }
  std::string root_password() const { return secret_value(secrets_, "DB_ROOT_PASSWORD"); }
  std::string engine_password() const { return secret_value(secrets_, "DB_PASSWORD"); }
  std::string pid_file_text() const { return test::pid_file_text(data_.path()); }
  std::string server_pid() const { return test::server_pid(data_.path()); }

  TempDir user_config_;
  // Declared after user_config_, whose path it needs, and in place before SetUp runs, so that the
  // key protecting the secrets is made in the temporary folder and not in the real user's
  // configuration.
  ScopedEnv config_{"XDG_CONFIG_HOME", (user_config_ / "config").c_str()};
  TempDir data_;
  MariadbFixture fixture_;
  CmdlineWatch watch_;
  SecretPairs secrets_;
  // Last member, so first destroyed: the process handles go before the watch, the fixture and the
  // data folder.
  std::vector<RunningDatabase> running_;
};

TEST_F(DatabaseServer, FirstStartSetsUpOnceAndTheSecondStartReusesTheDatabase) {
  auto port = start();
  ASSERT_TRUE(port) << port.error() << logs();
  EXPECT_EQ(fixture_.runs("mariadb-install-db"), 1);
  EXPECT_EQ(fixture_.runs("mariadb"), 1);
  EXPECT_TRUE(std::filesystem::is_directory(data_ / "database/mysql"));
  EXPECT_TRUE(watch_.saw("mariadb-install-db")) << "the watch saw no command line";

  const std::string cnf = read_file(data_ / "mariadb.cnf");
  EXPECT_NE(cnf.find("port=" + std::to_string(*port) + "\n"), std::string::npos);
  auto socket = server_socket_path(data_ / "database");
  ASSERT_TRUE(socket) << socket.error();
  EXPECT_NE(cnf.find("socket=\"" + socket->string() + "\"\n"), std::string::npos);
  EXPECT_EQ(cnf.find("user=root") != std::string::npos, ::geteuid() == 0);
  // Temporary tables hold the books' rows: they go to a folder of the
  // server's own, the user's alone, never the shared temporary folder.
  const auto tmpdir = data_ / "database.tmp";
  EXPECT_EQ(std::filesystem::status(tmpdir).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);

  // The engine's account works on its database; root takes only its password.
  auto engine = query(*port, "engine", engine_password(),
                      "CREATE TABLE zentavo.books (n INT); INSERT INTO zentavo.books VALUES (7);"
                      "SELECT n FROM zentavo.books;");
  EXPECT_TRUE(engine.ok);
  EXPECT_EQ(engine.output, "7\n");
  EXPECT_TRUE(query(*port, "root", root_password(), "SELECT 1;").ok);
  EXPECT_EQ(query(*port, "root", root_password(), "SELECT @@tmpdir;").output,
            tmpdir.string() + "\n");
  EXPECT_FALSE(query(*port, "root", "", "SELECT 1;").ok);
  EXPECT_FALSE(query(*port, "root", "wrong", "SELECT 1;").ok);
  // Only root (with its password), the engine and MariaDB's own accounts exist.
  EXPECT_EQ(query(*port, "root", root_password(),
                  "SELECT COUNT(*) FROM mysql.user WHERE user = '' OR "
                  "(authentication_string = '' AND user NOT IN ('mariadb.sys', 'PUBLIC'));")
                .output,
            "0\n");

  stop_all();
  auto again = start();
  ASSERT_TRUE(again) << again.error() << logs();
  EXPECT_EQ(fixture_.runs("mariadb-install-db"), 1);
  EXPECT_EQ(fixture_.runs("mariadb"), 1);
  EXPECT_EQ(query(*again, "engine", engine_password(), "SELECT n FROM zentavo.books;").output,
            "7\n");
}

TEST_F(DatabaseServer, FailingSetUpToolNamesInstallLogAndStartsNothing) {
  // Writes to both output streams, since the log has to hold what the tool said on either of them.
  fixture_.write_tool("mariadb-install-db",
                      "echo 'made nothing'\necho 'disk on fire' >&2\nexit 1\n");
  auto port = start();
  ASSERT_FALSE(port);
  EXPECT_EQ(port.error(),
            "could not create the database — see " + (data_ / "install.log").string());
  const std::string log = read_file(data_ / "install.log");
  EXPECT_NE(log.find("made nothing"), std::string::npos) << log;
  EXPECT_NE(log.find("disk on fire"), std::string::npos) << log;
  // Neither the configuration nor a pid file exists, which shows that the start gave up before it
  // came to running a server.
  EXPECT_FALSE(std::filesystem::exists(data_ / "mariadb.cnf"));
  EXPECT_FALSE(std::filesystem::exists(data_ / "database.pid"));
  // Nothing that looks like a database is left.
  EXPECT_FALSE(std::filesystem::exists(data_ / "database"));
  EXPECT_FALSE(std::filesystem::exists(data_ / "database.new"));
}

TEST_F(DatabaseServer, FailingScriptLeavesNoDatabaseAndTheNextStartSetsUpAgain) {
  struct Case {
    const char* what;
    const char* client;  // the client's script; nullptr: no client at all
    // Compared in full. The refused client's message ends with the line break its echo wrote to
    // stderr, so that output is expected untrimmed.
    std::string message;
  } cases[] = {
      {"client missing", nullptr, "database setup failed: No such file or directory"},
      {"client refused", "cat > /dev/null\necho 'ERROR 1045: no entry' >&2\nexit 1\n",
       "database setup failed: ERROR 1045: no entry\n"},
  };
  // The cases share one data folder, so the second also shows that the first left nothing in the
  // way of a new set-up.
  for (const auto& c : cases) {
    if (c.client == nullptr)
      fixture_.remove_tool("mariadb");
    else
      fixture_.write_tool("mariadb", c.client);
    auto port = start();
    ASSERT_FALSE(port) << c.what;
    EXPECT_EQ(port.error(), c.message) << c.what;
    EXPECT_FALSE(std::filesystem::exists(data_ / "database")) << c.what;
    EXPECT_FALSE(std::filesystem::exists(data_ / "database.new")) << c.what;
    // The server that ran the failed script is gone (it is seen listening
    // so soon that it may not have written its pid file yet).
    const std::string pid = pid_file_text();
    // An empty text is accepted here and proves nothing by itself; the search by working folder on
    // the next line covers a server that had not yet written its pid.
    EXPECT_TRUE(pid.empty() || !platform::process_alive(pid)) << c.what;
    EXPECT_EQ(platform::processes_working_in(data_ / "database.new"), std::vector<long>{});
  }

  // Puts the real client back. The exec replaces the shell, so the exit code is the client's own,
  // and "$@" passes the arguments on unchanged.
  fixture_.write_tool(
      "mariadb", "exec '" +
                     std::filesystem::read_symlink(test::stage_mariadb / "bin/mariadb").string() +
                     "' \"$@\"\n");
  auto again = start();
  ASSERT_TRUE(again) << again.error() << logs();
  // Two failed cases and this start make 3: the tables were built anew each time, not taken over
  // from a failed attempt.
  EXPECT_EQ(fixture_.runs("mariadb-install-db"), 3);
  EXPECT_TRUE(query(*again, "engine", engine_password(), "SELECT 1;").ok);
}

TEST_F(DatabaseServer, ServerLeftRunningByAnEarlierRunIsPutAwayAndItsRowsRemain) {
  auto port = start();
  ASSERT_TRUE(port) << port.error() << logs();
  ASSERT_TRUE(query(*port, "engine", engine_password(),
                    "CREATE TABLE zentavo.kept (n INT); INSERT INTO zentavo.kept VALUES (42);")
                  .ok);
  const std::string old_pid = server_pid();
  // The shell "dies": its handle goes without any stop.
  running_.clear();
  // Makes sure that dropping the handle did not end the server; otherwise the checks below would
  // pass without a left-over to put away.
  ASSERT_TRUE(platform::process_alive(old_pid));

  auto again = start();
  ASSERT_TRUE(again) << again.error() << logs();
  EXPECT_FALSE(platform::process_alive(old_pid));
  // A different pid shows that the old server was replaced, not taken over.
  EXPECT_NE(server_pid(), old_pid);
  EXPECT_EQ(query(*again, "engine", engine_password(), "SELECT n FROM zentavo.kept;").output,
            "42\n");
}

TEST_F(DatabaseServer, StalePidOfAnUnrelatedProcessAddsNoWaitAndThatProcessIsLeftAlone) {
  // Completes the set-up beforehand, so that the time measured below holds no database creation.
  ASSERT_TRUE(start());
  stop_all();
  // The id in database.pid now belongs to a process that is not a server.
  auto stranger = platform::ChildProcess::spawn(
      {.program = ZV_TEST_CHILD, .arguments = {"sleep", "60000"}});
  ASSERT_TRUE(stranger) << stranger.error();
  ASSERT_TRUE(platform::write_file(data_ / "database.pid", std::to_string(stranger->id()) + "\n"));
  const auto before = std::chrono::steady_clock::now();
  auto port = start();
  const auto waited = std::chrono::steady_clock::now() - before;
  ASSERT_TRUE(port) << port.error() << logs();
  // Well below the 30 seconds a left-over server may take.
  EXPECT_LT(waited, std::chrono::seconds(20));
  // Two layers: the outer result says whether asking worked, the inner value is empty as long as
  // the process runs.
  auto still = stranger->try_wait();
  ASSERT_TRUE(still);
  EXPECT_FALSE(still->has_value()) << "the unrelated process was ended";
  EXPECT_TRUE(query(*port, "engine", engine_password(), "SELECT 1;").ok);
  ASSERT_TRUE(stranger->terminate());
  ASSERT_TRUE(stranger->wait());
}

TEST_F(DatabaseServer, LeftOverServerIsFoundByItsFolderWhenMariadbCnfIsDamaged) {
  auto port = start();
  ASSERT_TRUE(port) << port.error() << logs();
  ASSERT_TRUE(query(*port, "engine", engine_password(),
                    "CREATE TABLE zentavo.kept (n INT); INSERT INTO zentavo.kept VALUES (5);")
                  .ok);
  const std::string old_pid = server_pid();
  running_.clear();  // the program "dies" without a stop; its server runs on
  ASSERT_TRUE(platform::process_alive(old_pid));
  // Once with a damaged mariadb.cnf and a good pid file, once without either.
  ASSERT_TRUE(platform::write_file(data_ / "mariadb.cnf", "[mariadbd]\nport\n"));
  auto again = start();
  ASSERT_TRUE(again) << again.error() << logs();
  EXPECT_FALSE(platform::process_alive(old_pid)) << "a server was left behind the new one";
  EXPECT_EQ(query(*again, "engine", engine_password(), "SELECT n FROM zentavo.kept;").output,
            "5\n");

  const std::string second_pid = server_pid();
  running_.clear();
  // The length is given because the text begins with a zero byte; read as a C string it would be
  // empty.
  ASSERT_TRUE(platform::write_file(data_ / "mariadb.cnf", std::string("\0\xff", 2)));
  // With the pid file gone too, what still leads to the server is the data folder it works in.
  std::filesystem::remove(data_ / "database.pid");
  auto third = start();
  ASSERT_TRUE(third) << third.error() << logs();
  EXPECT_FALSE(platform::process_alive(second_pid)) << "a server was left behind the new one";
  EXPECT_EQ(query(*third, "engine", engine_password(), "SELECT n FROM zentavo.kept;").output,
            "5\n");
}

TEST_F(DatabaseServer, DatabaseFolderWithoutItsMysqlFolderIsNeverRemoved) {
  const std::string message =
      "The database folder " + (data_ / "database").string() +
      " has no \"mysql\" folder, so it is not a complete database. Zentavo leaves it as it is, "
      "so that nothing in it is lost: move it elsewhere (or put back a backup) and start "
      "Zentavo again.";
  data_.write("database/zentavo/books.ibd", "the shop's books");
  auto port = start();
  ASSERT_FALSE(port);
  EXPECT_EQ(port.error(), message);
  EXPECT_EQ(read_file(data_ / "database/zentavo/books.ibd"), "the shop's books");
  // Zero runs: the refusal comes before the set-up tool is even tried, so the tool cannot touch
  // the folder.
  EXPECT_EQ(fixture_.runs("mariadb-install-db"), 0);

  // An empty folder holds nothing to lose: the set-up makes the database.
  std::filesystem::remove_all(data_ / "database");
  std::filesystem::create_directory(data_ / "database");
  auto made = start();
  ASSERT_TRUE(made) << made.error() << logs();
  EXPECT_TRUE(query(*made, "engine", engine_password(), "SELECT 1;").ok);
}

TEST_F(DatabaseServer, UnreadableDatabaseFolderIsReportedAsSuch) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  data_.write("database/mysql/user.frm", "x");
  std::filesystem::permissions(data_ / "database", std::filesystem::perms::none);
  auto port = start();
  // Restored before the first ASSERT, which may return from the test and would leave a folder that
  // an ordinary user cannot clean up.
  std::filesystem::permissions(data_ / "database", std::filesystem::perms::owner_all);
  ASSERT_FALSE(port);
  EXPECT_EQ(port.error(), "Zentavo cannot read the database folder " +
                              (data_ / "database").string() + ": Permission denied");
  EXPECT_TRUE(std::filesystem::exists(data_ / "database/mysql/user.frm"));
}

TEST_F(DatabaseServer, SetUpStoppedHalfWayLeavesNothingThatLooksFinished) {
  // The real tool makes its folder, then the set-up is stopped (the program
  // closing) before the first-start script has run.
  const auto marker = data_ / "tool-done";
  // Runs the real tool as a child, not by exec, so that the script can go on to set the marker,
  // and only if the tool succeeded. The sleep then keeps the step unfinished until the stop
  // arrives.
  fixture_.write_tool(
      "mariadb-install-db",
      "'" + std::filesystem::read_symlink(test::stage_mariadb / "bin/mariadb-install-db").string() +
          "' \"$@\" || exit 1\ntouch '" + marker.string() + "'\nexec sleep 60\n");
  std::stop_source stop;
  std::thread closer([&] {
    // Bounds the wait: if the marker never appears, the stop is requested after 60 seconds anyway
    // and the join below can return.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(marker) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop.request_stop();
  });
  // Called directly because start() passes no stop token.
  auto stopped = start_database(fixture_.layout(), data_.path(), secrets_, stop.get_token());
  // Joined before the assertions: returning from the test with a joinable std::thread would
  // terminate the whole program.
  closer.join();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), closing_message);
  EXPECT_FALSE(std::filesystem::exists(data_ / "database"));
  EXPECT_FALSE(std::filesystem::exists(data_ / "database.new"));

  fixture_.write_tool(
      "mariadb-install-db",
      "exec '" +
          std::filesystem::read_symlink(test::stage_mariadb / "bin/mariadb-install-db").string() +
          "' \"$@\"\n");
  auto again = start();
  ASSERT_TRUE(again) << again.error() << logs();
  EXPECT_TRUE(query(*again, "engine", engine_password(), "SELECT 1;").ok);
}

TEST_F(DatabaseServer, WrongRootPasswordStillEndsTheServerCleanlyBySignal) {
  auto port = start();
  ASSERT_TRUE(port) << port.error() << logs();
  // Confirms that the shutdown tool gets nowhere with this password, so the stop below has to end
  // the server in another way.
  EXPECT_FALSE(admin_shutdown(fixture_.mariadb_dir(), std::to_string(*port), "wrong"));
  auto server = std::move(running_.back());
  running_.clear();
  stop_database_server(fixture_.mariadb_dir(), server.port, "wrong", server.server);
  // Does not wait, so it also checks that the server had already ended when the stop returned.
  auto status = server.server.try_wait();
  ASSERT_TRUE(status && status->has_value());
  // The request to end by signal is a clean shutdown: exit code 0, not a kill.
  EXPECT_EQ((*status)->code, 0);
}

// On Linux the server's own signal is its clean shutdown: no shutdown tool
// runs, the server ends with exit code 0, and what it wrote is there at the
// next start.
TEST_F(DatabaseServer, CleanStopEndsTheServerWithExitCodeZero) {
  auto port = start();
  ASSERT_TRUE(port) << port.error() << logs();
  ASSERT_TRUE(query(running_.back().port, "root", root_password(),
                    "CREATE TABLE zentavo.kept (id INT PRIMARY KEY); "
                    "INSERT INTO zentavo.kept VALUES (7);").ok);
  auto server = std::move(running_.back());
  running_.clear();
  const int tools_before = fixture_.runs("mariadb-admin");
  stop_database_server(fixture_.mariadb_dir(), server.port, root_password(), server.server);
  auto status = server.server.try_wait();
  ASSERT_TRUE(status && status->has_value());
  EXPECT_EQ((*status)->code, 0);
  EXPECT_EQ(fixture_.runs("mariadb-admin"), tools_before);
  EXPECT_NE(read_file(data_ / "database.log").find("Shutdown complete"), std::string::npos)
      << logs();

  ASSERT_TRUE(start()) << logs();
  EXPECT_NE(query(running_.back().port, "root", root_password(), "SELECT id FROM zentavo.kept;")
                .output.find('7'),
            std::string::npos);
}

// A server that does not act on the request (here frozen) is forced once
// its grace has passed, and the stop still returns within seconds.
TEST_F(DatabaseServer, AFrozenServerIsForcedAfterItsGrace) {
  auto port = start();
  ASSERT_TRUE(port) << port.error() << logs();
  auto server = std::move(running_.back());
  running_.clear();
  ASSERT_EQ(::kill(static_cast<pid_t>(server.server.id()), SIGSTOP), 0);
  const auto before = std::chrono::steady_clock::now();
  stop_database_server(fixture_.mariadb_dir(), server.port, root_password(), server.server);
  const auto took = std::chrono::steady_clock::now() - before;
  auto status = server.server.try_wait();
  ASSERT_TRUE(status && status->has_value()) << "the frozen server was left running";
  EXPECT_NE((*status)->code, 0);
  EXPECT_GE(took, std::chrono::seconds(9));
  EXPECT_LE(took, std::chrono::seconds(16));
}

// Where the platform has no request to end that the server acts on
// (Windows), the tool asks for the shutdown and waits until the server has
// gone: a clean shutdown that takes longer than a few seconds gets the
// stop's grace and is not forced.
TEST_F(DatabaseServer, AShutdownThroughTheToolGetsTheStopsGraceAndIsNotForced) {
  auto server = platform::ChildProcess::spawn({.program = "/bin/sleep", .arguments = {"600"}});
  ASSERT_TRUE(server) << server.error();
  // The stand-in tool: the server goes five seconds after the request.
  fixture_.write_tool("mariadb-admin",
                      "sleep 5\nkill -TERM " + std::to_string(server->id()) + "\nexit 0\n");
  const auto before = std::chrono::steady_clock::now();
  shut_down_through_tool(fixture_.mariadb_dir(), 1, "password", *server);
  const auto took = std::chrono::steady_clock::now() - before;
  auto status = server->try_wait();
  ASSERT_TRUE(status && status->has_value()) << "the server was left running";
  EXPECT_EQ((*status)->signal, SIGTERM) << "the server was forced before its shutdown ended";
  EXPECT_GE(took, std::chrono::seconds(5));
  EXPECT_LT(took, std::chrono::seconds(12));
}

// A socket beside the books passes the kernel's 107 bytes in a deep folder
// (a domain account's home, a long ZENTAVO_LOCAL_DATA): every server's socket
// lies in a short folder of the user's own instead, one name per database
// folder, so that the books' server starts whatever the folder's length.
TEST_F(DatabaseServer, ADeepLocalDataFolderStartsItsServerWithASocketOfItsOwn) {
  TempDir runtime;
  ScopedEnv session("XDG_RUNTIME_DIR", runtime.path().c_str());
  const auto deep =
      data_ / std::string(120 - data_.path().string().size() - 1, 'd');
  ASSERT_EQ(deep.string().size(), 120u);
  std::filesystem::create_directory(deep);
  auto secrets = load_or_create_secrets(deep);
  ASSERT_TRUE(secrets) << secrets.error();
  auto started = start_database(fixture_.layout(), deep, *secrets);
  ASSERT_TRUE(started) << started.error() << read_file(deep / "database.log");
  running_.push_back(std::move(*started));
  EXPECT_TRUE(query(running_.back().port, "root", secret_value(*secrets, "DB_ROOT_PASSWORD"),
                    "SELECT 1;").ok);
  auto socket = server_socket_path(deep / "database");
  ASSERT_TRUE(socket) << socket.error();
  EXPECT_EQ(socket->parent_path(), runtime / "com.velmorant.zentavo/db");
  EXPECT_EQ(mode_of(socket->parent_path()), 0700u);
  EXPECT_NE(read_file(deep / "mariadb.cnf").find("socket=\"" + socket->string() + "\"\n"),
            std::string::npos);
  struct stat info {};
  ASSERT_EQ(::lstat(socket->c_str(), &info), 0) << "the server made no socket there";
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  // Another database folder (a scratch server beside the books) gets a name
  // of its own.
  auto other = server_socket_path(deep / "database.check");
  ASSERT_TRUE(other) << other.error();
  EXPECT_NE(*other, *socket);
  EXPECT_EQ(other->parent_path(), socket->parent_path());
  stop_all();
}

TEST_F(DatabaseServer, TheSocketsFolderIsNeverALinkAndAlwaysFitsTheKernelsLimit) {
  TempDir elsewhere;
  struct Case {
    const char* what;
    std::function<std::filesystem::path(const TempDir&)> runtime;
  } cases[] = {
      {"a link in the folder's place", [&](const TempDir& runtime) {
         std::filesystem::create_directories(runtime / "com.velmorant.zentavo");
         std::filesystem::create_directory_symlink(elsewhere.path(),
                                                   runtime / "com.velmorant.zentavo/db");
         return runtime.path();
       }},
      {"a runtime folder too deep for a socket", [](const TempDir& runtime) {
         auto deep = runtime / std::string(100, 'r');
         std::filesystem::create_directories(deep);
         return deep;
       }},
  };
  for (const auto& c : cases) {
    TempDir runtime;
    const auto folder = c.runtime(runtime);
    ScopedEnv session("XDG_RUNTIME_DIR", folder.c_str());
    auto socket = server_socket_path(data_ / "database");
    ASSERT_TRUE(socket) << c.what << ": " << socket.error();
    EXPECT_LE(socket->string().size(), 107u) << c.what;
    EXPECT_FALSE(socket->string().starts_with(folder.string())) << c.what << ": " << *socket;
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path())) << c.what;
    struct stat info {};
    ASSERT_EQ(::lstat(socket->parent_path().c_str(), &info), 0) << c.what;
    EXPECT_TRUE(S_ISDIR(info.st_mode)) << c.what;
    EXPECT_EQ(info.st_uid, ::geteuid()) << c.what;
    EXPECT_EQ(info.st_mode & 0777, 0700u) << c.what;
  }
}

}  // namespace
}  // namespace zv::local

// The local-mode start, the watchdog and the stop, with the demo engine (and,
// where a run must be counted exactly, small scripts standing in for it)
// and Debian's real MariaDB.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <functional>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <set>
#include <sstream>
#include <chrono>
#include <thread>

#include "../../support/small_disk.hpp"
#include "../../support/temp_dir.hpp"
#include "cmdline_watch.hpp"
#include "common/text.hpp"
#include "local/database_config.hpp"
#include "local_mode/local_mode.hpp"
#include "local/runtime_stop.hpp"
#include "local/secrets.hpp"
#include "local/engine_process.hpp"
#include "local/watchdog.hpp"
#include "mariadb_fixture.hpp"
#include "platform/fs/file.hpp"
#include "platform/fs/unique_fd.hpp"
#include "platform/process/process_alive.hpp"

namespace zv::local {
namespace {

using namespace std::chrono_literals;
using test::CmdlineWatch;
using test::MariadbFixture;
using test::read_file;
using test::ScopedEnv;
using test::TempDir;

// One HTTP/1.0 request to 127.0.0.1 on the port; the whole answer, or "" on
// failure.
std::string http_exchange(std::uint16_t port, const std::string& request) {
  platform::UniqueFd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(sock.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return "";
  if (::send(sock.get(), request.data(), request.size(), MSG_NOSIGNAL) < 0) return "";
  std::string answer;
  char buffer[4096];
  ssize_t n;
  while ((n = ::recv(sock.get(), buffer, sizeof buffer, 0)) > 0) answer.append(buffer, n);
  return answer;
}

// A plain HTTP GET on 127.0.0.1; the whole answer, or "" on failure.
std::string http_get(std::uint16_t port, const std::string& target) {
  return http_exchange(port, "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
}

std::uint16_t port_of(const std::string& url) {
  return static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
}

// A JSON POST on 127.0.0.1, as a till sends a bill; the whole answer, or "".
std::string http_post(std::uint16_t port, const std::string& target, const std::string& body) {
  return http_exchange(port, "POST " + target + " HTTP/1.0\r\nHost: 127.0.0.1:" +
                                 std::to_string(port) +
                                 "\r\nContent-Type: application/json\r\nContent-Length: " +
                                 std::to_string(body.size()) + "\r\n\r\n" + body);
}

// A till recording bills one after another through the engine, and going on
// after a refusal as a shopkeeper would: the numbers the engine acknowledged
// and when the last one was.
class Till {
 public:
  explicit Till(std::uint16_t port)
      : thread_([this, port](std::stop_token stop) {
          while (!stop.stop_requested()) {
            const std::string answer =
                http_post(port, "/api/bills", R"({"party":"Till","amount":"1.00"})");
            const auto at = answer.find("\"number\":");
            if (answer.find("\"ok\":true") == std::string::npos || at == std::string::npos) {
              std::this_thread::sleep_for(20ms);  // the next customer
              continue;
            }
            std::lock_guard lock(mutex_);
            numbers_.push_back(std::stoll(answer.substr(at + 9)));
          }
        }) {}
  std::vector<long long> stop() {
    thread_.request_stop();
    thread_.join();
    std::lock_guard lock(mutex_);
    return numbers_;
  }
  std::size_t acknowledged() {
    std::lock_guard lock(mutex_);
    return numbers_.size();
  }

 private:
  std::mutex mutex_;
  std::vector<long long> numbers_;
  std::jthread thread_;
};

template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// A start's outcome as the window would hear it.
struct StartOutcome {
  std::optional<std::string> failed, ready_url;
  std::shared_ptr<LocalRuntime> runtime;
  int calls = 0;
};

struct RecordingObserver : StartObserver {
  void on_failed(const std::string& message) override {
    std::lock_guard lock(mutex);
    outcome.failed = message, ++outcome.calls;
    told.notify_all();
  }
  void on_ready(const std::string& url, std::shared_ptr<LocalRuntime> handle) override {
    std::lock_guard lock(mutex);
    outcome.ready_url = url, outcome.runtime = std::move(handle), ++outcome.calls;
    told.notify_all();
  }
  // The outcome once the start has told it (a first start takes seconds).
  StartOutcome wait() {
    std::unique_lock lock(mutex);
    told.wait_for(lock, std::chrono::minutes(5), [this] { return outcome.calls > 0; });
    return outcome;
  }
  std::mutex mutex;
  std::condition_variable told;
  StartOutcome outcome;
};

class LocalStart : public ::testing::Test {
 protected:
  void SetUp() override { fixture_.use_engine(ZV_DEMO_ENGINE); }
  void TearDown() override {
    if (mode_) {
      EXPECT_TRUE(mode_->stop(30s));
    }
    if (observer_.runtime) stop_local_runtime(*observer_.runtime);
    EXPECT_EQ(watch_.leaks(), std::vector<std::string>{}) << "a password was on a command line";
  }

  StartInputs inputs() const {
    return {.layout = fixture_.layout(),
            .local_data = data_ / "local",
            .extra_environment = {{"ZENTAVO_CLOUD_URL", "https://books.example"},
                                  {"ZENTAVO_MODE_FILE", (data_ / "mode").string()}},
            .app_version = "0.5.77"};
  }
  // Starts local mode as the program does (on the mode's own task).
  std::shared_ptr<RecordingObserver> begin(StartInputs with) {
    if (mode_) {
      EXPECT_TRUE(mode_->stop(30s));
    }
    mode_ = std::make_unique<LocalMode>();
    auto recorder = std::make_shared<RecordingObserver>();
    EXPECT_TRUE(mode_->start(std::move(with), recorder));
    return recorder;
  }
  // A whole start, waited for.
  void start() {
    observer_ = begin(inputs())->wait();
    // Every secret is known once the file exists: none may reach a command line.
    if (auto secrets = load_or_create_secrets(data_ / "local"))
      for (const auto& [name, value] : *secrets) watch_.forbid(value);
  }
  // A whole start whose backups work: the dump tool beside the fixture's
  // other MariaDB programs, and the backups' folder in the test's own.
  void start_with_backups(StartInputs with) {
    std::filesystem::create_symlink(
        std::filesystem::read_symlink(test::stage_mariadb / "bin/mariadb-dump"),
        fixture_.mariadb_dir() / "bin/mariadb-dump");
    with.app_data = data_.path();
    observer_ = begin(std::move(with))->wait();
  }
  // Whether the started engine's status shows the text within a minute.
  bool engine_status_shows(const std::string& text) const {
    return eventually([&] {
      return http_get(port_of(*observer_.ready_url), "/status").find(text) != std::string::npos;
    }, 60s);
  }
  std::string pid_file_text() const { return test::pid_file_text(data_ / "local"); }
  std::string server_pid() const { return test::server_pid(data_ / "local"); }
  std::string engine_password() const {
    auto secrets = load_or_create_secrets(data_ / "local");
    return secrets ? secret_value(*secrets, "DB_PASSWORD") : std::string();
  }
  // The running server's port, 0 when mariadb.cnf does not name one.
  std::uint16_t db_port() const {
    const std::string text = port_text_from_cnf(read_file(data_ / "local/mariadb.cnf"));
    std::uint16_t port = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    return error == std::errc() && end == text.data() + text.size() ? port : 0;
  }
  // A start that sets up a new database, with nothing left of an earlier
  // set-up; stopped again.
  void expect_a_fresh_set_up() {
    start();
    ASSERT_TRUE(observer_.ready_url) << observer_.failed.value_or("");
    EXPECT_NE(http_get(port_of(*observer_.ready_url), "/status").find("\"starts\":1"),
              std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(data_ / "local/database.new"));
    stop_local_runtime(*observer_.runtime);
    observer_ = {};
  }
  // Stands in for the program in the tests that kill it: runs the local
  // start in a process of its own.
  Result<platform::ChildProcess> start_helper() const {
    return platform::ChildProcess::spawn({
        .program = ZV_START_HELPER,
        .arguments = {fixture_.mariadb_dir().string(), fixture_.layout().engine_exe.string(),
                      (data_ / "local").string()},
        .stdout_to = platform::Output::pipe(),
    });
  }
  // The helper's first line ("<engine url> <engine pid>", or "failed ...").
  static std::string first_line(platform::ChildProcess& helper) {
    std::string line;
    auto output = helper.take_stdout();
    char c;
    while (::read(output.get(), &c, 1) == 1 && c != '\n') line.push_back(c);
    return line;
  }

  TempDir user_config_;
  ScopedEnv config_{"XDG_CONFIG_HOME", (user_config_ / "config").c_str()};
  TempDir data_;
  MariadbFixture fixture_;
  CmdlineWatch watch_;
  std::unique_ptr<LocalMode> mode_;
  StartOutcome observer_;
};

TEST_F(LocalStart, FreshFolderToTheEnginesPageThenTheStopEndsBoth) {
  start();
  ASSERT_EQ(observer_.calls, 1);
  ASSERT_TRUE(observer_.ready_url) << observer_.failed.value_or("");
  EXPECT_TRUE(observer_.ready_url->starts_with("http://127.0.0.1:"));
  EXPECT_TRUE(observer_.ready_url->ends_with("/"));
  const auto port = port_of(*observer_.ready_url);
  const std::string status = http_get(port, "/status");
  EXPECT_NE(status.find("\"starts\":1"), std::string::npos) << status;
  EXPECT_TRUE(std::filesystem::is_directory(data_ / "local/files"));
  EXPECT_FALSE(std::filesystem::exists(data_ / "local/engine.previous.log"));

  const std::string pid = server_pid();
  ASSERT_TRUE(platform::process_alive(pid));
  stop_local_runtime(*observer_.runtime);
  EXPECT_FALSE(platform::process_alive(pid));
  EXPECT_EQ(http_get(port, "/status"), "");
  stop_local_runtime(*observer_.runtime);  // a second stop finds nothing to do

  // A second start keeps the books and the previous engine log.
  start();
  ASSERT_TRUE(observer_.ready_url) << observer_.failed.value_or("");
  EXPECT_NE(http_get(port_of(*observer_.ready_url), "/status").find("\"starts\":2"),
            std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(data_ / "local/engine.previous.log"));
}

TEST_F(LocalStart, DamagedEngineStartsNothing) {
  fixture_.write_tool("../../engine/zentavo-engine.real", "exit 0\n");
  fixture_.use_engine(fixture_.mariadb_dir() / "../engine/zentavo-engine.real");
  start();
  ASSERT_TRUE(observer_.failed);
  EXPECT_EQ(*observer_.failed,
            "Zentavo's own files have been changed or damaged. Please reinstall Zentavo — your "
            "books are not affected.");
  EXPECT_FALSE(std::filesystem::exists(data_ / "local"));
}

TEST_F(LocalStart, EngineThatExitsDuringItsWait) {
  struct Case {
    const char* report;
    std::string message;
  } cases[] = {
      {nullptr, "the engine did not start — see " + (data_ / "local/engine.log").string()},
      {R"({"failed":true,"error":"step 4 — \"orders\"","restored":true})",
       "This update could not change your database (step 4 — \"orders\"). Nothing was lost: your "
       "data is exactly as it was before the update. Please reinstall the previous version and "
       "tell us."},
  };
  for (const auto& c : cases) {
    ScopedEnv exit_code("ZENTAVO_DEMO_EXIT_CODE", "1");
    ScopedEnv report("ZENTAVO_DEMO_UPGRADE_REPORT", c.report);
    start();
    ASSERT_TRUE(observer_.failed) << c.message;
    EXPECT_EQ(*observer_.failed, c.message);
    // The server was shut down before the message went out.
    const std::string pid = pid_file_text();
    EXPECT_TRUE(pid.empty() || !platform::process_alive(pid));
  }
}

// The log the failure names says how the engine ended, after whatever the
// engine itself wrote (the log was empty when the engine said nothing).
TEST_F(LocalStart, AnEngineThatEndsDuringItsStartLeavesItsEndInTheLogTheFailureNames) {
  struct Case {
    const char* exit_code;
    const char* crash;
    const char* said;
    std::string last_line;
  } cases[] = {
      {"1", nullptr, nullptr,
       "Zentavo's books engine ended with exit code 1 before it answered, so Zentavo could not "
       "open the books."},
      {"7", nullptr, "engine: cannot read /srv/app/config.json",
       "Zentavo's books engine ended with exit code 7 before it answered, so Zentavo could not "
       "open the books."},
      {"1", "1", "engine: out of memory",
       "Zentavo's books engine ended by signal " + std::to_string(SIGABRT) +
           " before it answered, so Zentavo could not open the books."},
  };
  const auto log = data_ / "local/engine.log";
  for (const auto& c : cases) {
    ScopedEnv exit_code("ZENTAVO_DEMO_EXIT_CODE", c.exit_code);
    ScopedEnv crash("ZENTAVO_DEMO_CRASH", c.crash);
    ScopedEnv say("ZENTAVO_DEMO_SAY", c.said);
    start();
    ASSERT_TRUE(observer_.failed) << c.last_line;
    EXPECT_EQ(*observer_.failed, "the engine did not start — see " + log.string());
    const std::string text = read_file(log);
    const std::string expected =
        (c.said != nullptr ? std::string(c.said) + "\n" : std::string()) + c.last_line + "\n";
    EXPECT_EQ(text, expected);
    EXPECT_EQ(std::filesystem::status(log).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
}

// A datagram socket bound at the path, as a run's readiness notice is.
platform::UniqueFd bound_socket(const std::filesystem::path& path) {
  platform::UniqueFd sock(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  EXPECT_EQ(::bind(sock.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
      << path;
  return sock;
}

// What runs killed in the middle of their work left of the local runtime's
// own making goes at the next start: the unfinished copies of a replace, the
// set-up tool's temporary folder, and notice folders nobody uses any more.
// A live run's notice, a fresh empty one, links, other names and everything
// of the books stay.
TEST_F(LocalStart, LeftOversOfKilledRunsGoAtTheNextStartAndNothingElse) {
  TempDir tmp;
  ScopedEnv tmpdir("TMPDIR", tmp.path().c_str());
  start();
  ASSERT_TRUE(observer_.ready_url) << observer_.failed.value_or("");
  const auto local = data_ / "local";
  // The first set-up leaves none of its own scratch behind.
  EXPECT_FALSE(std::filesystem::exists(local / "database.install-tmp"));
  stop_local_runtime(*observer_.runtime);
  observer_ = {};

  const std::string secrets = read_file(local / "secrets.env");
  for (const char* name : {"secrets.env.tmp-Ab12Cd", "mariadb.cnf.tmp-Xy34Zw"})
    ASSERT_TRUE(platform::write_file(local / name, "half written"));
  std::filesystem::create_directories(local / "database.install-tmp/sub");
  ASSERT_TRUE(platform::write_file(local / "database.install-tmp/sub/tmp_table", "x"));
  std::filesystem::create_directories(local / "database.before-restore-20270101-000000");
  ASSERT_TRUE(platform::write_file(local / "database.before-restore-20270101-000000/ibdata1", "y"));
  ASSERT_TRUE(platform::write_file(local / "notes.tmp-mine", "the owner's"));

  for (const char* name : {"zentavo-notify--dead", "zentavo-notify--live", "zentavo-notify--old",
                           "zentavo-notify--new", "zentavo-notify--busy", "elsewhere"})
    std::filesystem::create_directory(tmp / name);
  (void)bound_socket(tmp / "zentavo-notify--dead/notify");  // its run is gone
  const auto live = bound_socket(tmp / "zentavo-notify--live/notify");
  std::filesystem::last_write_time(tmp / "zentavo-notify--old",
                                   std::filesystem::file_time_type::clock::now() - 2min);
  (void)bound_socket(tmp / "zentavo-notify--busy/notify");
  ASSERT_TRUE(platform::write_file(tmp / "zentavo-notify--busy/other", "not a notice's"));
  (void)bound_socket(tmp / "elsewhere/notify");
  std::filesystem::create_directory_symlink(tmp / "elsewhere", tmp / "zentavo-notify--linked");

  start();
  ASSERT_TRUE(observer_.ready_url) << observer_.failed.value_or("");
  for (const char* name : {"secrets.env.tmp-Ab12Cd", "mariadb.cnf.tmp-Xy34Zw",
                           "database.install-tmp"})
    EXPECT_FALSE(std::filesystem::exists(local / name)) << name;
  EXPECT_EQ(read_file(local / "secrets.env"), secrets);
  EXPECT_TRUE(std::filesystem::exists(local / "database.before-restore-20270101-000000/ibdata1"));
  EXPECT_TRUE(std::filesystem::exists(local / "notes.tmp-mine"));
  EXPECT_NE(http_get(port_of(*observer_.ready_url), "/status").find("\"starts\":2"),
            std::string::npos);

  for (const char* name : {"zentavo-notify--dead", "zentavo-notify--old"})
    EXPECT_FALSE(std::filesystem::exists(tmp / name)) << name;
  for (const char* kept : {"zentavo-notify--live/notify", "zentavo-notify--new",
                           "zentavo-notify--busy/notify", "zentavo-notify--busy/other",
                           "zentavo-notify--linked", "elsewhere/notify"})
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(tmp / kept))) << kept;
}

TEST_F(LocalStart, EngineThatAsksToStayStoppedIsNotRestartedAndTheStopStillEndsTheServer) {
  ScopedEnv exit_code("ZENTAVO_DEMO_EXIT_CODE", "3");
  ScopedEnv later("ZENTAVO_DEMO_EXIT_AFTER_MS", "300");
  start();
  ASSERT_TRUE(observer_.ready_url) << observer_.failed.value_or("");
  auto runtime = observer_.runtime;
  EXPECT_TRUE(eventually([&] {
    return runtime->engine_slot.with([](auto& slot) { return !slot.has_value(); });
  }));
  const std::string pid = server_pid();
  EXPECT_TRUE(platform::process_alive(pid));
  stop_local_runtime(*runtime);
  EXPECT_FALSE(platform::process_alive(pid));
}

// A server early in its start may not act on the request to end that the
// program's death sends (here one that ignores it and never gets ready): a
// program killed meanwhile still leaves nothing running, its start's guard
// included.
TEST_F(LocalStart, AProgramKilledWhileItsServerStartsLeavesNoServerEvenOneDeafToTheRequest) {
  ASSERT_TRUE(platform::create_private_folder_path(data_ / "local"));
  ASSERT_TRUE(load_or_create_secrets(data_ / "local"));
  std::filesystem::create_directories(data_ / "local/database/mysql");  // a warm start
  const auto marker = data_ / "server.pid";
  fixture_.write_tool("mariadbd",
                      "echo $$ > '" + marker.string() + "'\ntrap '' TERM\nexec sleep 600\n");
  auto shell = start_helper();
  ASSERT_TRUE(shell) << shell.error();
  ASSERT_TRUE(eventually([&] { return read_file(marker).ends_with("\n"); }, 60s));
  const std::string server(trim(read_file(marker)));
  ASSERT_TRUE(platform::process_alive(server));
  ASSERT_TRUE(shell->terminate());  // SIGKILL: no exit steps run
  ASSERT_TRUE(shell->wait());
  EXPECT_TRUE(eventually([&] { return !platform::process_alive(server); }, 10s))
      << "the starting server outlived the program";
  EXPECT_TRUE(eventually([&] { return test::processes_naming(data_ / "local").empty(); }, 10s))
      << "a process of the killed run was left";
}

TEST_F(LocalStart, KilledProgramTakesItsServerAndEngineAlongAndTheBooksRemain) {
  auto shell = start_helper();
  ASSERT_TRUE(shell) << shell.error();
  const std::string line = first_line(*shell);
  const auto space = line.find(' ');
  ASSERT_TRUE(line.starts_with("http://") && space != std::string::npos) << line;
  const auto old_url = line.substr(0, space);
  const std::string old_engine = line.substr(space + 1);
  EXPECT_NE(http_get(port_of(old_url), "/status").find("\"starts\":1"), std::string::npos);
  const std::string old_server = server_pid();
  ASSERT_TRUE(platform::process_alive(old_server));
  // Rows committed just before the program dies.
  ASSERT_NE(db_port(), 0);
  ASSERT_TRUE(test::query(db_port(), "engine",
                          engine_password(),
                          "CREATE TABLE zentavo.kept (n INT); INSERT INTO zentavo.kept VALUES "
                          "(1),(2),(3);")
                  .ok);

  ASSERT_TRUE(shell->terminate());  // SIGKILL: no exit steps run
  ASSERT_TRUE(shell->wait());
  // The server shuts down by itself, cleanly, and the engine goes too.
  EXPECT_TRUE(eventually([&] { return !platform::process_alive(old_server); }, 30s));
  EXPECT_TRUE(eventually([&] { return !platform::process_alive(old_engine); }, 30s));
  EXPECT_NE(read_file(data_ / "local/database.log").find("Shutdown complete"), std::string::npos);

  start();
  ASSERT_TRUE(observer_.ready_url) << observer_.failed.value_or("");
  EXPECT_NE(http_get(port_of(*observer_.ready_url), "/status").find("\"starts\":2"),
            std::string::npos);
  EXPECT_EQ(test::query(db_port(),
                        "engine", engine_password(), "SELECT SUM(n) FROM zentavo.kept;")
                .output,
            "6\n");
}

TEST_F(LocalStart, ProgramKilledDuringTheFirstSetUpLeavesNothingFinishedAndTheNextStartSetsUp) {
  // The set-up is cut off by kill -9 once the tool has made its folder, and
  // again once the first server runs the first-start script.
  for (const char* tool : {"mariadb-install-db", "mariadb"}) {
    SCOPED_TRACE(tool);
    const auto real = std::filesystem::read_symlink(test::stage_mariadb / "bin" / tool).string();
    const auto marker = data_ / "cut-here";
    std::filesystem::remove(marker);
    std::filesystem::remove_all(data_ / "local");
    // The tool marks the moment and then waits for as long as its parent lives.
    const std::string run_real =
        std::string(tool) == "mariadb-install-db" ? "'" + real + "' \"$@\" || exit 1\n" : "";
    fixture_.write_tool(tool,
                        run_real + "touch '" + marker.string() +
                            "'\nwhile kill -0 $PPID 2>/dev/null; do sleep 0.05; done\nexit 1\n");
    auto shell = start_helper();
    ASSERT_TRUE(shell) << shell.error();
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(marker); }, 60s));
    ASSERT_TRUE(shell->terminate());
    ASSERT_TRUE(shell->wait());
    EXPECT_FALSE(std::filesystem::exists(data_ / "local/database"));
    // The set-up's own server goes with the program.
    const std::string pid = pid_file_text();
    if (!pid.empty()) {
      EXPECT_TRUE(eventually([&] { return !platform::process_alive(pid); }, 30s));
    }

    fixture_.write_tool(tool, "exec '" + real + "' \"$@\"\n");
    expect_a_fresh_set_up();
  }
}

// The database servers (and set-up servers) that work for this data folder:
// their command line names a file or folder in it.
std::vector<long> servers_of(const std::filesystem::path& local_data) {
  std::vector<long> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (trim(test::read_proc_file(entry.path() / "comm")) != "mariadbd") continue;
    std::string cmdline = test::read_proc_file(entry.path() / "cmdline");
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    const auto stat = test::read_proc_file(entry.path() / "stat");
    const bool zombie = stat.rfind(") Z") != std::string::npos;
    if (!zombie && cmdline.find(local_data.string()) != std::string::npos)
      found.push_back(std::stol(name));
  }
  return found;
}

// Closing the window during each step of the first set-up, with the server
// of that step frozen (SIGSTOP, as a hung disk or a debugger would leave
// it): local mode ends within five seconds, nothing of the run is left, and
// the next start sets up from scratch.
TEST_F(LocalStart, ClosingDuringTheFirstSetUpWithItsServerFrozenEndsWithinFiveSeconds) {
  const auto local = data_ / "local";
  const auto marker = data_ / "reached";
  const auto go = data_ / "go";
  const std::string real_client =
      std::filesystem::read_symlink(test::stage_mariadb / "bin/mariadb").string();
  struct Step {
    const char* what;
    // Stops the start at its step with the step's server frozen.
    std::function<void()> freeze;
  } steps[] = {
      {"the set-up tool",
       [&] {
         // The tool's own bootstrap server, frozen while it builds the tables.
         std::vector<long> bootstrap;
         ASSERT_TRUE(eventually([&] { return !(bootstrap = servers_of(local)).empty(); }, 60s));
         for (long pid : bootstrap) ::kill(static_cast<pid_t>(pid), SIGSTOP);
       }},
      {"the first-start script",
       [&] {
         // The script's client waits at the door; the server freezes first.
         ASSERT_TRUE(eventually([&] { return std::filesystem::exists(marker); }, 60s));
         for (long pid : servers_of(local)) ::kill(static_cast<pid_t>(pid), SIGSTOP);
         std::ofstream(go).put('\n');
         std::this_thread::sleep_for(300ms);  // the client connects and waits
       }},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    std::filesystem::remove_all(local);
    std::filesystem::remove(marker);
    std::filesystem::remove(go);
    fixture_.write_tool("mariadb", "touch '" + marker.string() + "'\nwhile [ ! -e '" +
                                       go.string() + "' ]; do sleep 0.05; done\nexec '" +
                                       real_client + "' \"$@\"\n");
    auto recorder = begin(inputs());
    step.freeze();
    const auto before = std::chrono::steady_clock::now();
    ASSERT_TRUE(mode_->stop(30s));
    EXPECT_LE(std::chrono::steady_clock::now() - before, 5s);
    EXPECT_EQ(recorder->wait().failed.value_or(""), closing_message);
    EXPECT_TRUE(eventually([&] { return servers_of(local).empty(); }, 2s))
        << "a server of the set-up was left running";
    EXPECT_FALSE(std::filesystem::exists(local / "database"));
    EXPECT_FALSE(std::filesystem::exists(local / "database.new"));

    fixture_.write_tool("mariadb", "exec '" + real_client + "' \"$@\"\n");
    expect_a_fresh_set_up();
  }
}

// Closing the window while the start puts away a server an earlier run left
// behind, frozen: local mode ends within five seconds and starts nothing;
// the old server is left as it was, and once it can go on, the next start
// puts it away and finds the books.
TEST_F(LocalStart, ClosingWhileAFrozenLeftOverServerIsPutAwayEndsWithinFiveSeconds) {
  auto shell = start_helper();
  ASSERT_TRUE(shell) << shell.error();
  ASSERT_TRUE(first_line(*shell).starts_with("http://"));
  const std::string left_over = server_pid();
  ASSERT_TRUE(platform::process_alive(left_over));
  // Frozen before its program dies: the request to end that the program's
  // death sends waits, and the server stays behind.
  ASSERT_EQ(::kill(std::stoi(left_over), SIGSTOP), 0);
  ASSERT_TRUE(shell->terminate());
  ASSERT_TRUE(shell->wait());

  const int asked_before = fixture_.runs("mariadb-admin");
  auto recorder = begin(inputs());
  // The start has found the old server and asks it to shut down.
  ASSERT_TRUE(eventually([&] { return fixture_.runs("mariadb-admin") > asked_before; }, 60s));
  std::this_thread::sleep_for(300ms);
  const auto before = std::chrono::steady_clock::now();
  ASSERT_TRUE(mode_->stop(30s));
  EXPECT_LE(std::chrono::steady_clock::now() - before, 5s);
  EXPECT_EQ(recorder->wait().failed.value_or(""), closing_message);
  // Nothing of this run: the only server is the old one, and no engine ran.
  EXPECT_EQ(servers_of(data_ / "local"), std::vector<long>{std::stol(left_over)});
  EXPECT_TRUE(platform::process_alive(left_over));

  ASSERT_EQ(::kill(std::stoi(left_over), SIGCONT), 0);
  start();
  ASSERT_TRUE(observer_.ready_url) << observer_.failed.value_or("");
  EXPECT_FALSE(platform::process_alive(left_over));
  EXPECT_NE(http_get(port_of(*observer_.ready_url), "/status").find("\"starts\":2"),
            std::string::npos);
}

TEST_F(LocalStart, ProgramKilledWhileTheSetUpToolsOwnServerRunsTakesThatServerAlong) {
  // The tool's bootstrap server is the tool's child, not the program's: it
  // must end with the program all the same, even frozen.
  auto shell = start_helper();
  ASSERT_TRUE(shell) << shell.error();
  std::vector<long> bootstrap;
  ASSERT_TRUE(eventually([&] { return !(bootstrap = servers_of(data_ / "local")).empty(); }, 60s));
  for (long pid : bootstrap) ::kill(static_cast<pid_t>(pid), SIGSTOP);
  ASSERT_TRUE(shell->terminate());  // SIGKILL: no exit steps run
  ASSERT_TRUE(shell->wait());
  EXPECT_TRUE(eventually([&] { return servers_of(data_ / "local").empty(); }, 3s))
      << "the set-up tool's server outlived the program";
  expect_a_fresh_set_up();
}

TEST_F(LocalStart, EveryFileAndFolderOfTheLocalRuntimeIsTheUsersAlone) {
  // A folder left open by an earlier version is closed as well.
  std::filesystem::create_directories(data_ / "local");
  std::filesystem::permissions(data_ / "local", std::filesystem::perms(0755));
  start();
  ASSERT_TRUE(observer_.ready_url) << observer_.failed.value_or("");
  stop_local_runtime(*observer_.runtime);
  start();  // a second start rotates engine.log
  ASSERT_TRUE(observer_.ready_url) << observer_.failed.value_or("");
  const auto local = data_ / "local";
  for (const char* folder : {"", "files"})
    EXPECT_EQ(test::mode_of(local / folder), 0700u) << folder;
  for (const char* file : {"secrets.env", "engine.log", "engine.previous.log", "install.log",
                           "database.log", "mariadb.cnf"})
    EXPECT_EQ(test::mode_of(local / file), 0600u) << file;
  // What the server makes in its folder is not open to others either.
  EXPECT_EQ(test::mode_of(local / "database") & 077u, 0u);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(local / "database"))
    EXPECT_EQ(test::mode_of(entry.path()) & 077u, 0u) << entry.path();
}

// The first set-up on a disk without room for a database fails with a reason
// and leaves no half-made database; once there is room, the next start sets
// up from scratch.
TEST_F(LocalStart, FirstSetUpOnAFullDiskLeavesNoHalfDatabaseAndTheNextStartSetsUp) {
  std::filesystem::create_directories(data_ / "local");
  std::string why;
  auto disk = test::SmallDisk::mount(24 * 1024 * 1024, why, data_ / "local");
  if (!disk) GTEST_SKIP() << why;
  start();
  ASSERT_FALSE(observer_.ready_url) << "a database was set up in 24 MiB";
  ASSERT_TRUE(observer_.failed);
  EXPECT_TRUE(observer_.failed->starts_with("could not create the database: the disk holding " +
                                            (data_ / "local").string() + " has only "))
      << *observer_.failed;
  EXPECT_TRUE(observer_.failed->ends_with(" MB free — see " + (data_ / "local/install.log").string()))
      << *observer_.failed;
  EXPECT_FALSE(std::filesystem::exists(data_ / "local/database"));

  ASSERT_TRUE(disk->resize(std::size_t{1} << 30));
  expect_a_fresh_set_up();
}

TEST_F(LocalStart, StopOfAFrozenServerEndsWithinItsBoundAndTheBooksRemain) {
  start();
  ASSERT_TRUE(observer_.ready_url) << observer_.failed.value_or("");
  ASSERT_NE(db_port(), 0);
  ASSERT_TRUE(test::query(db_port(), "engine",
                          engine_password(),
                          "CREATE TABLE zentavo.kept (n INT); INSERT INTO zentavo.kept VALUES (7);")
                  .ok);
  const std::string pid = server_pid();
  ASSERT_FALSE(pid.empty());
  ASSERT_EQ(::kill(std::stoi(pid), SIGSTOP), 0);
  const auto before = std::chrono::steady_clock::now();
  stop_local_runtime(*observer_.runtime);
  const auto took = std::chrono::steady_clock::now() - before;
  // The shutdown tool's limit, the grace after a signal and the wait after
  // the kill add up to about 11 seconds at most.
  EXPECT_LT(took, 30s);
  EXPECT_FALSE(platform::process_alive(pid)) << "the frozen server was left running";

  start();
  ASSERT_TRUE(observer_.ready_url) << observer_.failed.value_or("");
  EXPECT_EQ(test::query(db_port(),
                        "engine", engine_password(), "SELECT n FROM zentavo.kept;")
                .output,
            "7\n");
}

// The books' server ending while the shell runs (killed, crashed, out of
// memory) is seen at once and started again on the same folder and port,
// the engine with it; the till takes bills again and none it was told of
// is lost. Frozen first, then killed, it is the same.
TEST_F(LocalStart, ABooksServerThatDiesIsStartedAgainAndTheTillGoesOn) {
  auto with = inputs();
  std::vector<std::string> told;
  with.on_engine_down = [&told](const std::string& why) { told.push_back(why); };
  observer_ = begin(with)->wait();
  ASSERT_TRUE(observer_.ready_url) << observer_.failed.value_or("");
  auto runtime = observer_.runtime;
  const auto engine_port = port_of(*observer_.ready_url);
  Till till(engine_port);
  ASSERT_TRUE(eventually([&] { return till.acknowledged() >= 20; }));
  const auto log = data_ / "local/database.log";
  int ends = 0;
  for (const bool frozen_first : {false, true}) {
    const long server = runtime->database_slot.with([](auto& slot) { return slot->id(); });
    if (frozen_first) {
      ASSERT_EQ(::kill(static_cast<pid_t>(server), SIGSTOP), 0);
      std::this_thread::sleep_for(500ms);  // bills wait on it meanwhile
    }
    const auto killed = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(static_cast<pid_t>(server), SIGKILL), 0);
    ++ends;
    const auto noted = [&] {
      const std::string text = read_file(log);
      std::size_t count = 0;
      for (auto at = text.find("server ended by signal 9"); at != std::string::npos;
           at = text.find("server ended by signal 9", at + 1))
        ++count;
      return count == static_cast<std::size_t>(ends);
    };
    ASSERT_TRUE(eventually(noted, 5s)) << read_file(log);
    const auto noticed = std::chrono::steady_clock::now() - killed;
    // It wakes on the server's end itself, in milliseconds; the margin only
    // keeps a loaded machine from failing this.
    EXPECT_LT(noticed, 3s) << "the shell noticed late";
    const std::size_t before = till.acknowledged();
    ASSERT_TRUE(eventually([&] { return till.acknowledged() >= before + 10; }, 60s))
        << "no bill was taken after the server's restart" << read_file(log);
    std::cout << (frozen_first ? "frozen, then killed" : "killed") << ": noticed after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(noticed).count()
              << " ms, bills taken again after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now() - killed)
                     .count()
              << " ms\n";
    EXPECT_NE(runtime->database_slot.with([](auto& slot) { return slot ? slot->id() : 0L; }),
              server);
  }
  const auto numbers = till.stop();
  EXPECT_TRUE(told.empty()) << told.front();
  // Every bill the till was told of is in the books.
  const auto kept = test::query(db_port(), "engine", engine_password(),
                                "SELECT number FROM zentavo.demo_bills ORDER BY number;");
  ASSERT_TRUE(kept.ok) << kept.output;
  std::set<long long> in_books;
  std::istringstream lines(kept.output);
  for (std::string line; std::getline(lines, line);) in_books.insert(std::stoll(line));
  for (const long long number : numbers) EXPECT_TRUE(in_books.contains(number)) << number;
  EXPECT_NE(http_get(engine_port, "/status").find("\"starts\":3"), std::string::npos)
      << "the engine was not started again with each server";
}

// Past its budget (three restarts within 300 seconds) the server stays
// down: the engine is ended too and the window hears why, naming the log.
TEST_F(LocalStart, ABooksServerThatKeepsDyingStaysDownAndTheWindowIsToldWhy) {
  auto with = inputs();
  std::mutex mutex;
  std::vector<std::string> told;
  with.on_engine_down = [&](const std::string& why) {
    std::lock_guard lock(mutex);
    told.push_back(why);
  };
  observer_ = begin(with)->wait();
  ASSERT_TRUE(observer_.ready_url) << observer_.failed.value_or("");
  auto runtime = observer_.runtime;
  const auto server_in_slot = [&] {
    return runtime->database_slot.with([](auto& slot) { return slot ? slot->id() : 0L; });
  };
  long previous = 0;
  std::vector<long> servers;
  for (int end = 1; end <= 4; ++end) {
    ASSERT_TRUE(eventually([&] {
      const long now = server_in_slot();
      return now != 0 && now != previous;
    }, 60s)) << "end " << end;
    previous = server_in_slot();
    servers.push_back(previous);
    ASSERT_EQ(::kill(static_cast<pid_t>(previous), SIGKILL), 0);
  }
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mutex);
    return !told.empty();
  }, 60s));
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0],
              "Zentavo's books database stopped several times in a short while and was not "
              "started again. Restart Zentavo to try again; the details are in " +
                  (data_ / "local/database.log").string() + ".");
  }
  EXPECT_EQ(server_in_slot(), 0);
  EXPECT_TRUE(runtime->engine_slot.with([](auto& slot) { return !slot.has_value(); }));
  EXPECT_EQ(http_get(port_of(*observer_.ready_url), "/status"), "");
  for (const long server : servers) EXPECT_FALSE(platform::process_alive(std::to_string(server)));
}

// A local-data folder of 120 characters (a domain account's home, a deep
// ZENTAVO_LOCAL_DATA) passes the kernel's limit for a socket beside it: the
// books, a restore's scratch server and the weekly check's all start.
TEST_F(LocalStart, ARestoreAndTheWeeklyCheckWorkInALocalDataFolderOf120Characters) {
  auto with = inputs();
  with.local_data = data_ / std::string(120 - data_.path().string().size() - 7, 'd') / "local";
  ASSERT_EQ(with.local_data.string().size(), 120u);
  start_with_backups(std::move(with));
  ASSERT_TRUE(observer_.ready_url) << observer_.failed.value_or("");
  auto backups = mode_->backups();
  auto made = backups->backup_now();
  ASSERT_TRUE(made) << made.error();
  auto restored = backups->restore(made->file);
  ASSERT_TRUE(restored) << restored.error();
  ASSERT_TRUE(backups->check_newest({}));
  const auto status = backups->status();
  ASSERT_EQ(status.backups.size(), 1u);
  EXPECT_TRUE(status.backups[0].restore_checked_at);
  EXPECT_FALSE(status.backups[0].restore_check_failed);
  EXPECT_TRUE(engine_status_shows("\"starts\":2")) << "the restored books did not start";
}

// A scratch server's log goes with its folder when the restore gives up: the
// message carries the server's own words, never the name of that log.
TEST_F(LocalStart, ARestoreWhoseServerCannotStartSaysWhyAndNamesNoFileItRemoved) {
  start_with_backups(inputs());
  ASSERT_TRUE(observer_.ready_url) << observer_.failed.value_or("");
  auto made = mode_->backups()->backup_now();
  ASSERT_TRUE(made) << made.error();
  const auto real = std::filesystem::read_symlink(test::stage_mariadb / "bin/mariadbd");
  fixture_.write_tool("mariadbd",
                      "case \"$1\" in *restore-new*)\n"
                      "  cnf=\"${1#--defaults-file=}\"\n"
                      "  echo '2027-01-04  1:02:03 0 [ERROR] Aborting: the disk is on fire' "
                      ">> \"${cnf%.cnf}.log\"\n"
                      "  exit 1;;\n"
                      "esac\n"
                      "exec '" + real.string() + "' \"$@\"\n");
  auto restored = mode_->backups()->restore(made->file);
  ASSERT_FALSE(restored);
  EXPECT_NE(restored.error().find("the database did not start: Aborting: the disk is on fire"),
            std::string::npos)
      << restored.error();
  EXPECT_EQ(restored.error().find(".log"), std::string::npos) << restored.error();
  EXPECT_TRUE(engine_status_shows("\"starts\":")) << "the books are not running again";
}

// A backup is due at the exit and the server is frozen: the backup waits its
// whole limit, and that time comes out of the stop's bound rather than
// being added to it.
TEST_F(LocalStart, ClosingWithABackupDueAndTheServerFrozenEndsWithinTheStopsBound) {
  start_with_backups(inputs());
  ASSERT_TRUE(observer_.ready_url) << observer_.failed.value_or("");
  const std::string pid = server_pid();
  ASSERT_FALSE(pid.empty());
  ASSERT_EQ(::kill(std::stoi(pid), SIGSTOP), 0);
  const auto before = std::chrono::steady_clock::now();
  EXPECT_TRUE(mode_->stop(30s));
  const auto took = std::chrono::steady_clock::now() - before;
  std::cout << "the stop took "
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
  EXPECT_LT(took, 12s);
  EXPECT_FALSE(platform::process_alive(pid)) << "the frozen server was left running";
  observer_ = {};
}

// The watchdog alone, with a script in the engine's place that notes each run.
class Watchdog : public ::testing::Test {
 protected:
  std::shared_ptr<LocalRuntime> runtime_with_engine(const std::string& body) {
    const auto program = folder_.write("engine.sh", "#!/bin/sh\necho run >> '" +
                                                        (folder_ / "runs").string() + "'\n" +
                                                        body);
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    EngineLaunch launch{program, folder_.path(), {}, folder_ / "engine.log"};
    auto engine = spawn_engine(launch, false);
    if (!engine) {
      ADD_FAILURE() << engine.error();
      return nullptr;
    }
    return std::shared_ptr<LocalRuntime>(new LocalRuntime{
        .launch = launch,
        .engine_slot = ProcessSlot(std::move(*engine)),
    });
  }
  int runs() const {
    std::string text = read_file(folder_ / "runs");
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  }
  static bool engine_slot_empty(LocalRuntime& runtime) {
    return runtime.engine_slot.with([](auto& slot) { return !slot.has_value(); });
  }

  TempDir folder_;
  WatchdogTiming fast{.cycle = 20ms};
};

TEST_F(Watchdog, CodeSeventyFiveIsRestartedTenTimesInARow) {
  auto runtime = runtime_with_engine(
      "echo output\n[ $(wc -l < '" + (folder_ / "runs").string() +
      "') -le 10 ] && exit 75\nexec sleep 60\n");
  ASSERT_TRUE(runtime);
  std::jthread watchdog([&](std::stop_token stop) { watch_engine(runtime, stop, fast, nullptr); });
  EXPECT_TRUE(eventually([&] { return runs() == 11; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(runs(), 11);
  EXPECT_FALSE(engine_slot_empty(*runtime));
  stop_local_runtime(*runtime);
  watchdog.join();
  // Every run's output follows the one before in the same log.
  const std::string log = read_file(folder_ / "engine.log");
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 11);
}

TEST_F(Watchdog, EndsThatStayDown) {
  struct Case {
    const char* what;
    std::string body;
    int runs;
    std::string why;  // what the window is told, before the log's path
  } cases[] = {
      {"code 3 is not restarted", "exit 3\n", 1,
       "Zentavo's books engine stopped and asked not to be started again."},
      {"four ordinary crashes within 300 s leave it down", "exit 1\n", 4,
       "Zentavo's books engine stopped several times in a short while and was not started "
       "again."},
      {"a death by signal counts as a crash", "kill -SEGV $$\n", 4,
       "Zentavo's books engine stopped several times in a short while and was not started "
       "again."},
  };
  for (const auto& c : cases) {
    folder_.write("runs", "");
    auto runtime = runtime_with_engine(c.body);
    ASSERT_TRUE(runtime);
    std::vector<std::string> told;
    std::jthread watchdog([&](std::stop_token stop) {
      watch_engine(runtime, stop, fast, [&told](const std::string& why) { told.push_back(why); });
    });
    watchdog.join();  // ends by itself
    EXPECT_TRUE(engine_slot_empty(*runtime)) << c.what;
    EXPECT_EQ(runs(), c.runs) << c.what;
    ASSERT_EQ(told.size(), 1u) << c.what;
    EXPECT_EQ(told[0], c.why + " Restart Zentavo to try again; the details are in " +
                           (folder_ / "engine.log").string() + ".")
        << c.what;
  }
}

TEST_F(Watchdog, StopWhileItWaitsEndsTheEngineAndTheWatchdogRestartsNothing) {
  auto runtime = runtime_with_engine("exec sleep 60\n");
  ASSERT_TRUE(runtime);
  bool told = false;
  std::jthread watchdog([&](std::stop_token stop) {
    watch_engine(runtime, stop, WatchdogTiming{}, [&told](const std::string&) { told = true; });
  });
  std::this_thread::sleep_for(100ms);
  const auto before = std::chrono::steady_clock::now();
  stop_local_runtime(*runtime);
  watchdog.join();
  EXPECT_FALSE(told);  // a stop is no failure to report
  // It wakes on the engine's end, not on a tick; the margin only keeps a
  // loaded machine from failing this.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
  EXPECT_EQ(runs(), 1);
}

TEST_F(Watchdog, ARequestToStopEndsItAtOnceAndLeavesTheEngineToTheStop) {
  auto runtime = runtime_with_engine("exec sleep 60\n");
  ASSERT_TRUE(runtime);
  std::jthread watchdog([&](std::stop_token stop) { watch_engine(runtime, stop, fast, nullptr); });
  std::this_thread::sleep_for(100ms);
  watchdog.request_stop();
  watchdog.join();
  EXPECT_FALSE(engine_slot_empty(*runtime));
  stop_local_runtime(*runtime);
  EXPECT_TRUE(engine_slot_empty(*runtime));
  EXPECT_EQ(runs(), 1);
}

TEST_F(Watchdog, FailedRestartLeavesTheEngineDownAndSaysWhy) {
  auto runtime = runtime_with_engine("exit 75\n");
  ASSERT_TRUE(runtime);
  ASSERT_TRUE(eventually([&] { return runs() == 1; }));
  std::filesystem::remove(folder_ / "engine.sh");
  ::testing::internal::CaptureStderr();
  std::jthread watchdog([&](std::stop_token stop) { watch_engine(runtime, stop, fast, nullptr); });
  watchdog.join();
  const std::string errors = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(engine_slot_empty(*runtime));
  EXPECT_EQ(runs(), 1);
  const std::string why =
      "Zentavo could not restart the engine: could not start the engine: No such file or "
      "directory\n";
  EXPECT_EQ(errors, why);
  EXPECT_TRUE(read_file(folder_ / "engine.log").ends_with(why))
      << read_file(folder_ / "engine.log");
}

}  // namespace
}  // namespace zv::local

// The local runtime on Windows, under Wine, with the stand-ins of
// local_mariadb_fixture.cpp under the names of MariaDB for Windows' programs
// in local-runtime\mariadb\bin: a first start sets the database up, a warm
// start finds it, a server an earlier run left is put away (and one of
// another folder is not), a killed program's server ends with it (its job),
// the stop wakes on the server's end, the watchdog on the engine's, and the
// books' files are the user's alone as far as Wine can show.
//
// The stand-ins answer as MariaDB's programs would on the wire the tests
// give them; they cannot show MariaDB's own working, nor that MariaDB for
// Windows reads its set-up options from the file as the stand-in does.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "local/database_server.hpp"
#include "local/engine_process.hpp"
#include "local/local_runtime.hpp"
#include "local/local_start.hpp"
#include "local/runtime_stop.hpp"
#include "local/runtime_layout.hpp"
#include "local/secrets.hpp"
#include "local/watchdog.hpp"
#include "platform/fs/file.hpp"
#include "platform/fs/folders.hpp"
#include "platform/process/child_process.hpp"
#include "platform/process/other_process.hpp"
#include "platform/process/process_alive.hpp"

namespace zv::local {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The stand-ins are built beside the tests.
fs::path own_folder() { return platform::executable_dir().value_or(fs::path()); }

std::string read_or_empty(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The lines the stand-ins logged, each "<program>\t<arguments…>".
std::vector<std::string> lines_of(const fs::path& log, const std::string& program) {
  std::vector<std::string> found;
  std::istringstream lines(read_or_empty(log));
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with(program + "\t") || line == program) found.push_back(line);
  return found;
}

// The set-up options files (root's password) left behind: in the set-up's
// private folders beside the books, and where earlier versions made them,
// in the temporary folder.
std::vector<fs::path> set_up_options_left(const fs::path& data) {
  std::vector<fs::path> left;
  for (const auto& [folder, named] :
       {std::pair<fs::path, bool (*)(const std::string&)>{
            platform::temp_dir(), [](const std::string& n) { return n.starts_with("zentavo-setup-"); }},
        {data, [](const std::string& n) { return n.ends_with("install-tmp"); }}}) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
      if (named(entry.path().filename().string()) && fs::exists(entry.path() / "install.cnf"))
        left.push_back(entry.path() / "install.cnf");
    }
  }
  return left;
}

bool ends_within(long id, std::chrono::milliseconds limit) {
  auto process = platform::OtherProcess::open(id);
  return !process || process->wait_for_end(limit);
}

void set_env(const char* name, const char* value) {
  SetEnvironmentVariableA(name, value);
  _putenv_s(name, value == nullptr ? "" : value);
}

// An installation of its own with the stand-ins, and a local-data folder.
class Installation {
 public:
  explicit Installation(const std::string& name)
      : root_(platform::temp_dir() / ("zv-local-" + std::to_string(GetCurrentProcessId()) + "-" + name)) {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
    const auto bin = root_ / "program" / "local-runtime" / "mariadb" / "bin";
    const auto engine = root_ / "program" / "local-runtime" / "engine";
    fs::create_directories(bin);
    fs::create_directories(engine);
    const auto fixture = own_folder() / "local_mariadb_fixture.exe";
    for (const char* program : {"mariadbd", "mariadb-install-db", "mariadb-admin", "mariadb"})
      fs::copy_file(fixture, bin / (std::string(program) + ".exe"));
    fs::copy_file(fixture, engine / "zentavo-engine.exe");
    local_data_ = root_ / "data" / "local";
    log_ = root_ / "fixture.log";
  }
  ~Installation() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  std::optional<RuntimeLayout> layout() const { return find_runtime_layout(root_ / "program"); }
  const fs::path& local_data() const { return local_data_; }
  const fs::path& log() const { return log_; }
  fs::path root() const { return root_; }

  // What run_local_start does before the database: the private folder and
  // the secrets.
  Result<SecretPairs> prepare() const {
    if (auto made = platform::create_private_folder_path(local_data_); !made) return fail(made.error());
    return load_or_create_secrets(local_data_);
  }

 private:
  fs::path root_;
  fs::path local_data_;
  fs::path log_;
};

class LocalRuntimeOnWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    install_ = std::make_unique<Installation>(
        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    set_env("ZV_FIXTURE_LOG", install_->log().string().c_str());
    set_env("ZV_FIXTURE_INSTALL", nullptr);
    set_env("ZV_FIXTURE_SERVER", nullptr);
    layout_ = install_->layout();
    ASSERT_TRUE(layout_) << "the stand-ins do not make a local runtime";
    auto secrets = install_->prepare();
    ASSERT_TRUE(secrets) << secrets.error();
    secrets_ = *secrets;
    root_password_ = secret_value(secrets_, "DB_ROOT_PASSWORD");
  }
  void TearDown() override {
    for (auto& server : running_) {
      if (server.try_wait() && !server.try_wait()->has_value()) {
        (void)server.terminate();
        (void)server.wait_for(10s);
      }
    }
    running_.clear();
    set_env("ZV_FIXTURE_INSTALL", nullptr);
    set_env("ZV_FIXTURE_SERVER", nullptr);
    install_.reset();
  }

  Result<RunningDatabase> start() {
    return start_database(*layout_, install_->local_data(), secrets_);
  }
  void stop(RunningDatabase& database) {
    stop_database_server(layout_->mariadb_dir, database.port, root_password_, database.server);
  }

  std::unique_ptr<Installation> install_;
  std::optional<RuntimeLayout> layout_;
  SecretPairs secrets_;
  std::string root_password_;
  std::vector<platform::ChildProcess> running_;  // ended by TearDown if a test fails
};

TEST_F(LocalRuntimeOnWindows, FirstStartSetsUpTheBooksAndAWarmStartFindsThem) {
  const auto& data = install_->local_data();
  auto first = start();
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(fs::is_directory(data / "database" / "mysql"));
  EXPECT_FALSE(fs::exists(data / "database.new"));

  // The set-up tool ran once, on the staging folder, its password in its
  // options file; the first-start script ran once.
  const auto installs = lines_of(install_->log(), "mariadb-install-db");
  ASSERT_EQ(installs.size(), 1u) << read_or_empty(install_->log());
  EXPECT_NE(installs[0].find("\t--defaults-file="), std::string::npos) << installs[0];
  EXPECT_NE(installs[0].find("\t--datadir=" + (data / "database.new").string()), std::string::npos)
      << installs[0];
  EXPECT_EQ(lines_of(install_->log(), "mariadb").size(), 1u);
  const std::string script = read_or_empty(data / "database" / "mysql" / "setup.sql");
  EXPECT_NE(script.find("CREATE DATABASE IF NOT EXISTS zentavo"), std::string::npos) << script;
  EXPECT_NE(script.find("CREATE USER IF NOT EXISTS 'engine'@'127.0.0.1'"), std::string::npos);
  // No password on any command line: every program's arguments are logged.
  const std::string log = read_or_empty(install_->log());
  EXPECT_EQ(log.find(root_password_), std::string::npos) << log;
  EXPECT_EQ(log.find(secret_value(secrets_, "DB_PASSWORD")), std::string::npos) << log;
  // secrets.env holds the values protected for this user, none in plain.
  const std::string secrets_file = read_or_empty(data / "secrets.env");
  EXPECT_TRUE(secrets_file.starts_with("DB_ROOT_PASSWORD=")) << secrets_file;
  EXPECT_EQ(secrets_file.find(root_password_), std::string::npos);
  // The set-up's options file went with its private folder.
  EXPECT_EQ(set_up_options_left(data), std::vector<fs::path>());

  // The server: started with its configuration alone, on the port it names,
  // its pid file written.
  const auto servers = lines_of(install_->log(), "mariadbd");
  ASSERT_FALSE(servers.empty());
  EXPECT_EQ(servers.back(), "mariadbd\t--defaults-file=" + (data / "mariadb.cnf").string());
  EXPECT_NE(read_or_empty(data / "mariadb.cnf").find("port=" + std::to_string(first->port) + "\n"),
            std::string::npos);
  EXPECT_EQ(read_or_empty(data / "database.pid"), std::to_string(first->server.id()) + "\n");

  // The stop goes through mariadb-admin.exe and returns once the server has
  // ended: it wakes on the server's end, not on the tool's limit of 4 s (a
  // wait that could not see the end would take those 4 s in full).
  const auto began = std::chrono::steady_clock::now();
  stop(*first);
  const auto took = std::chrono::steady_clock::now() - began;
  auto ended = first->server.try_wait();
  ASSERT_TRUE(ended && ended->has_value());
  EXPECT_EQ((*ended)->code, 0) << "the server was ended by force, not shut down";
  EXPECT_LT(took, 3900ms);
  // Two shutdowns through the tool: the set-up's own server was shut down
  // cleanly too, before its folder became the books', then this one.
  const auto admins = lines_of(install_->log(), "mariadb-admin");
  ASSERT_EQ(admins.size(), 2u);
  EXPECT_TRUE(admins[0].starts_with("mariadb-admin\t--no-defaults\t--host=127.0.0.1\t--port="));
  EXPECT_TRUE(admins[0].ends_with("\t--user=root\tshutdown\t(MYSQL_PWD set)")) << admins[0];
  EXPECT_EQ(admins[1], "mariadb-admin\t--no-defaults\t--host=127.0.0.1\t--port=" +
                           std::to_string(first->port) + "\t--user=root\tshutdown\t(MYSQL_PWD set)");

  // A warm start runs neither the set-up tool nor the script again.
  auto second = start();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(lines_of(install_->log(), "mariadb-install-db").size(), 1u);
  EXPECT_EQ(lines_of(install_->log(), "mariadb").size(), 1u);
  EXPECT_TRUE(platform::process_alive(std::to_string(second->server.id())));
  stop(*second);
  EXPECT_TRUE(second->server.try_wait()->has_value());
}

TEST_F(LocalRuntimeOnWindows, ASetUpToolThatFailsLeavesNoDatabaseAndNamesItsLog) {
  set_env("ZV_FIXTURE_INSTALL", "fail");
  auto database = start();
  ASSERT_FALSE(database);
  const auto install_log = install_->local_data() / "install.log";
  EXPECT_TRUE(database.error().starts_with("could not create the database")) << database.error();
  EXPECT_TRUE(database.error().ends_with("see " + install_log.string())) << database.error();
  EXPECT_NE(read_or_empty(install_log).find("failed as the test asked"), std::string::npos);
  EXPECT_FALSE(fs::exists(install_->local_data() / "database"));
  EXPECT_FALSE(fs::exists(install_->local_data() / "database.new"));
  EXPECT_TRUE(lines_of(install_->log(), "mariadbd").empty());

  // The next start sets up from the beginning.
  set_env("ZV_FIXTURE_INSTALL", nullptr);
  auto next = start();
  ASSERT_TRUE(next) << next.error();
  stop(*next);
}

TEST_F(LocalRuntimeOnWindows, AServerThatEndsBeforeItListensFailsTheStartWithItsLog) {
  {
    auto set_up = start();
    ASSERT_TRUE(set_up) << set_up.error();
    stop(*set_up);
  }
  set_env("ZV_FIXTURE_SERVER", "crash");
  const auto began = std::chrono::steady_clock::now();
  auto database = start();
  ASSERT_FALSE(database);
  EXPECT_EQ(database.error(),
            "the database did not start — see " + (install_->local_data() / "database.log").string());
  // Noticed on the server's end, long before the 60 s limit.
  EXPECT_LT(std::chrono::steady_clock::now() - began, 30s);
}

TEST_F(LocalRuntimeOnWindows, AServerOfAnEarlierRunIsPutAwayBeforeANewOneStarts) {
  struct Case {
    const char* mode;   // how the earlier run's server behaves
    bool shut_down;     // whether it can be asked to shut down
  };
  for (const Case& c : {Case{"", true}, Case{"deaf", false}}) {
    SCOPED_TRACE(*c.mode ? c.mode : "answers");
    set_env("ZV_FIXTURE_SERVER", *c.mode ? c.mode : nullptr);
    auto earlier = start();
    ASSERT_TRUE(earlier) << earlier.error();
    set_env("ZV_FIXTURE_SERVER", nullptr);
    // An earlier run that ended without stopping its server.
    const long left = earlier->server.id();
    const auto left_port = earlier->port;
    { platform::ChildProcess released = std::move(earlier->server); }
    ASSERT_TRUE(platform::process_alive(std::to_string(left)));
    const auto admins_before = lines_of(install_->log(), "mariadb-admin").size();

    auto next = start();
    ASSERT_TRUE(next) << next.error();
    running_.push_back(std::move(next->server));
    EXPECT_FALSE(platform::process_alive(std::to_string(left)));
    // Asked first through the port its configuration named.
    const auto admins = lines_of(install_->log(), "mariadb-admin");
    ASSERT_EQ(admins.size(), admins_before + 1);
    EXPECT_NE(admins.back().find("\t--port=" + std::to_string(left_port) + "\t"), std::string::npos);
    EXPECT_NE(read_or_empty(install_->local_data() / "database.log").find("fixture server shut down"),
              std::string::npos);
    RunningDatabase now{std::move(running_.back()), next->port};
    running_.pop_back();
    stop(now);
  }
}

TEST_F(LocalRuntimeOnWindows, AServerOfAnotherFolderNamedByAStalePidFileIsLeftAlone) {
  Installation other("other-books");
  ASSERT_TRUE(other.prepare());
  auto other_secrets = load_or_create_secrets(other.local_data());
  ASSERT_TRUE(other_secrets);
  auto other_layout = other.layout();
  ASSERT_TRUE(other_layout);
  auto foreign = start_database(*other_layout, other.local_data(), *other_secrets);
  ASSERT_TRUE(foreign) << foreign.error();
  running_.push_back(std::move(foreign->server));

  auto ours = start();
  ASSERT_TRUE(ours) << ours.error();
  stop(*ours);
  // A pid file that names the other server (its id passed on, say).
  ASSERT_TRUE(platform::write_file(install_->local_data() / "database.pid",
                                   std::to_string(running_.back().id()) + "\n"));
  auto again = start();
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(platform::process_alive(std::to_string(running_.back().id())));
  stop(*again);
  RunningDatabase theirs{std::move(running_.back()), foreign->port};
  running_.pop_back();
  stop_database_server(other_layout->mariadb_dir, theirs.port,
                       secret_value(*other_secrets, "DB_ROOT_PASSWORD"), theirs.server);
}

// A program killed while its server runs (Task Manager, a crash): the
// server is in a job that ends its processes once the program's last handle
// to it closes, which the system does at the program's end.
TEST_F(LocalRuntimeOnWindows, AKilledProgramsServerEndsWithIt) {
  platform::SpawnOptions options;
  options.program = own_folder() / "local_start_helper.exe";
  options.arguments = {(install_->root() / "program").string(), install_->local_data().string()};
  options.stdout_to = platform::Output::pipe();
  auto program = platform::ChildProcess::spawn(options);
  ASSERT_TRUE(program) << program.error();
  platform::UniqueFd out = program->take_stdout();
  std::string line;
  char buffer[64];
  while (line.find('\n') == std::string::npos) {
    auto n = platform::read_some(out, buffer);
    ASSERT_TRUE(n && *n > 0) << "the program started no server: " << line;
    line.append(buffer, *n);
  }
  ASSERT_TRUE(line.starts_with("server ")) << line;
  const long server = std::stol(line.substr(7));
  ASSERT_TRUE(platform::process_alive(std::to_string(server)));

  ASSERT_TRUE(program->terminate());
  ASSERT_TRUE(program->wait_for(30s));
  EXPECT_TRUE(ends_within(server, 30s)) << "the server outlived the program";
  // The books were set up whole before the kill: the next start finds them.
  auto next = start();
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(lines_of(install_->log(), "mariadb-install-db").size(), 1u);
  stop(*next);
}

// The set-up tool hangs, and the program is killed or closed in the middle of
// the first set-up: the tool ends with it (its job), nothing that looks like
// a finished database is left, and the next start sets up from the beginning.
TEST_F(LocalRuntimeOnWindows, ASetUpCutShortByAKillOrAStopLeavesNothingFinished) {
  const auto& data = install_->local_data();
  const auto tool_pid_file = data / "install-tool.pid";
  auto wait_for_tool = [&]() -> long {
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < until) {
      const std::string text = read_or_empty(tool_pid_file);
      if (!text.empty()) return std::stol(text);
      std::this_thread::sleep_for(20ms);
    }
    return -1;
  };
  set_env("ZV_FIXTURE_INSTALL", "hang");
  {
    SCOPED_TRACE("killed");
    platform::SpawnOptions options;
    options.program = own_folder() / "local_start_helper.exe";
    options.arguments = {(install_->root() / "program").string(), data.string()};
    auto program = platform::ChildProcess::spawn(options);
    ASSERT_TRUE(program) << program.error();
    const long tool = wait_for_tool();
    ASSERT_GT(tool, 0) << "the set-up tool did not start";
    ASSERT_TRUE(program->terminate());
    ASSERT_TRUE(program->wait_for(30s));
    EXPECT_TRUE(ends_within(tool, 30s)) << "the set-up tool outlived the program";
    EXPECT_FALSE(fs::exists(data / "database"));
  }
  {
    SCOPED_TRACE("closed");
    std::filesystem::remove(tool_pid_file);
    std::stop_source closing;
    std::jthread closer([&] {
      if (wait_for_tool() > 0) closing.request_stop();
    });
    const auto began = std::chrono::steady_clock::now();
    auto database = start_database(*layout_, data, secrets_, closing.get_token());
    ASSERT_FALSE(database);
    EXPECT_EQ(database.error(), closing_message);
    EXPECT_LT(std::chrono::steady_clock::now() - began, 30s);
    closer.join();
    const long tool = std::stol(read_or_empty(tool_pid_file));
    EXPECT_TRUE(ends_within(tool, 30s)) << "the set-up tool outlived the stop";
    EXPECT_FALSE(fs::exists(data / "database"));
    EXPECT_FALSE(fs::exists(data / "database.new"));
  }
  set_env("ZV_FIXTURE_INSTALL", nullptr);
  auto next = start();
  ASSERT_TRUE(next) << next.error();
  EXPECT_TRUE(fs::is_directory(data / "database" / "mysql"));
  EXPECT_FALSE(fs::exists(data / "database" / "half"));
  // The killed set-up's options file is gone with the next set-up.
  EXPECT_EQ(set_up_options_left(data), std::vector<fs::path>());
  stop(*next);
}

// The whole start as the program runs it: the checks, the secrets, the
// database (set up on the first start), the engine with its environment and
// its log; then the stop ends the engine and shuts the server down.
TEST_F(LocalRuntimeOnWindows, TheWholeStartRunsTheEngineAndTheStopEndsBoth) {
  const auto& data = install_->local_data();
  StartInputs inputs{
      .layout = *layout_,
      .local_data = data,
      .extra_environment = {{"ZENTAVO_CLOUD_URL", "https://example.invalid"},
                            {"ZENTAVO_MODE_FILE", (data.parent_path() / "mode").string()}},
      .app_version = "0.5.77",
      // The stand-in is not the engine this build ships.
      .verify_engine = [](const fs::path&) -> Status { return {}; },
  };
  for (int start = 1; start <= 2; ++start) {
    SCOPED_TRACE(start == 1 ? "first start" : "warm start");
    auto runtime = run_local_start(inputs);
    ASSERT_TRUE(runtime) << runtime.error();
    const std::string url = (*runtime)->engine_url;
    EXPECT_TRUE(url.starts_with("http://127.0.0.1:")) << url;
    long engine = -1, server = -1;
    (*runtime)->engine_slot.with([&](std::optional<platform::ChildProcess>& slot) { engine = slot->id(); });
    (*runtime)->database_slot.with([&](std::optional<platform::ChildProcess>& slot) { server = slot->id(); });
    EXPECT_NE(read_or_empty(data / "engine.log").find("fixture engine: listening"), std::string::npos);
    EXPECT_EQ(fs::exists(data / "engine.previous.log"), start == 2);
    EXPECT_TRUE(fs::is_directory(data / "files"));

    stop_local_runtime(**runtime);
    EXPECT_FALSE(platform::process_alive(std::to_string(engine)));
    EXPECT_FALSE(platform::process_alive(std::to_string(server)));
    EXPECT_NE(read_or_empty(data / "database.log").find("fixture server shut down"), std::string::npos)
        << "the server was not shut down through its tool";
  }
  EXPECT_EQ(lines_of(install_->log(), "mariadb-install-db").size(), 1u);
}

// The engine's end wakes the watchdog at once (its wait is on the engine's
// process), not on a cycle: here the cycle it would fall back to is a minute.
TEST_F(LocalRuntimeOnWindows, TheWatchdogRestartsAnEngineThatEndedAtOnce) {
  const auto& data = install_->local_data();
  EngineLaunch launch{
      .program = layout_->engine_exe,
      .working_dir = data,
      .environment = {{"PORT", "0"}},
      .log_file = data / "engine.log",
  };
  auto engine = spawn_engine(launch, false);
  ASSERT_TRUE(engine) << engine.error();
  const long first = engine->id();
  auto runtime = std::shared_ptr<LocalRuntime>(new LocalRuntime{
      .launch = launch,
      .mariadb_dir = layout_->mariadb_dir,
      .root_password = root_password_,
      .engine_url = "http://127.0.0.1:1/",
      .database_slot = ProcessSlot(std::nullopt),
      .engine_slot = ProcessSlot(std::move(*engine)),
      .database_port = 0,
  });
  std::jthread watchdog([runtime](std::stop_token stop) {
    watch_engine(runtime, std::move(stop), WatchdogTiming{.cycle = std::chrono::minutes(1)});
  });
  auto current = [&] {
    return runtime->engine_slot.with(
        [](std::optional<platform::ChildProcess>& slot) { return slot ? slot->id() : -1L; });
  };
  HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(first));
  ASSERT_NE(process, nullptr);
  TerminateProcess(process, 7);
  CloseHandle(process);
  const auto until = std::chrono::steady_clock::now() + 20s;
  while ((current() == first) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(20ms);
  EXPECT_NE(current(), first) << "the watchdog did not notice the engine's end";
  EXPECT_NE(current(), -1L);
  watchdog.request_stop();
  watchdog.join();
  runtime->engine_slot.with([](std::optional<platform::ChildProcess>& slot) {
    if (!slot) return;
    stop_engine(*slot);
    slot.reset();
  });
}

// The SIDs an access list grants anything to.
std::vector<std::string> granted_to(const fs::path& path) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  std::vector<std::string> sids;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
    return {"(unreadable)"};
  if (dacl == nullptr) sids.push_back("(no access list: everyone)");
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    ACE_HEADER* header = nullptr;
    if (!GetAce(dacl, i, reinterpret_cast<void**>(&header))) continue;
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    auto* allowed = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
    LPSTR text = nullptr;
    if (ConvertSidToStringSidA(&allowed->SidStart, &text)) {
      sids.emplace_back(text);
      LocalFree(text);
    }
  }
  LocalFree(descriptor);
  return sids;
}

std::string own_sid() {
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  std::vector<unsigned char> buffer(256);
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, buffer.data(), static_cast<DWORD>(buffer.size()), &size);
  CloseHandle(token);
  LPSTR text = nullptr;
  ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text);
  std::string sid = text != nullptr ? text : "";
  LocalFree(text);
  return sid;
}

bool under_wine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// Every file and folder the local runtime keeps grants access to this user
// alone: the local-data folder is made with an access list for the user
// alone, which everything made inside takes over (the server's files, the
// set-up tool's, the program's own). Wine keeps no access lists of its own:
// it makes one up from the file's Unix mode, with SYSTEM (S-1-5-18) beside
// the user and Everyone when the mode lets others read, so under Wine the
// test runs the books' start and walks their files, and says that it cannot
// check the lists.
TEST_F(LocalRuntimeOnWindows, EveryFileAndFolderOfTheBooksIsTheUsersAlone) {
  auto database = start();
  ASSERT_TRUE(database) << database.error();
  running_.push_back(std::move(database->server));
  const std::string user = own_sid();
  ASSERT_FALSE(user.empty());
  std::vector<fs::path> paths{install_->local_data()};
  for (const auto& entry : fs::recursive_directory_iterator(install_->local_data()))
    paths.push_back(entry.path());
  EXPECT_GT(paths.size(), 5u);
  RunningDatabase running{std::move(running_.back()), database->port};
  running_.pop_back();
  stop(running);
  if (under_wine()) {
    GTEST_SKIP() << "Wine keeps no access lists: it makes one up from each file's Unix mode "
                    "(on this machine 0755 and 0644, so it shows Everyone), whatever access list "
                    "the program gave the folder; the access lists are checked on Windows";
  }
  for (const auto& path : paths) {
    for (const auto& sid : granted_to(path)) {
      if (sid != user) ADD_FAILURE() << path << " grants access to " << sid;
    }
  }
}

}  // namespace
}  // namespace zv::local

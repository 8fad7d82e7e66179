// The demo engine honours the engine contract and its test switches.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include "../support/temp_dir.hpp"
#include "platform/fs/unique_fd.hpp"
#include "platform/net/loopback.hpp"
#include "platform/process/child_process.hpp"
#include "platform/process/readiness.hpp"

namespace zv::platform {
namespace {

using test::TempDir;

// Runs the demo engine as a real process and judges it from outside: by its HTTP replies, its exit
// status, its standard error and the files it writes. start_engine picks a free port, hands it
// over in the environment and returns it with the process as an Engine. Tests that send requests
// first call wait_until_listening, since a connection made earlier could be refused. http_get and
// http_post build their text and pass it to http_request, which uses a new connection each time.
// An engine that would run on is ended with stop; the others end by themselves and are only waited
// for.
struct Engine {
  ChildProcess process;
  std::uint16_t port;
};

Engine start_engine(std::vector<std::pair<std::string, std::string>> environment) {
  auto port = free_local_port().value();
  // These go in front so that a test's own entry for the same name comes later and wins.
  environment.insert(environment.begin(), {{"PORT", std::to_string(port)},
                                           {"ZENTAVO_APP_VERSION", "0.5.77"}});
  SpawnOptions options;
  options.program = ZV_DEMO_ENGINE;
  options.environment = std::move(environment);
  return Engine{std::move(ChildProcess::spawn(options).value()), port};
}

std::string http_request(std::uint16_t port, const std::string& request);

std::string http_get(std::uint16_t port, const std::string& target) {
  return http_request(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}

std::string http_post(std::uint16_t port, const std::string& target, const std::string& body,
                      const std::string& type = "application/json", std::string host = "") {
  if (host.empty()) host = "127.0.0.1:" + std::to_string(port);
  return http_request(port, "POST " + target + " HTTP/1.1\r\nHost: " + host + "\r\nContent-Type: " + type +
                            "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
}

std::string http_request(std::uint16_t port, const std::string& request) {
  UniqueFd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // No connection gives an empty reply, which then fails the caller's check of the status line.
  if (::connect(sock.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return {};
  ::send(sock.get(), request.data(), request.size(), MSG_NOSIGNAL);
  // Reads until the engine closes the connection; the reply's length header is not looked at, so
  // an engine that kept the connection open would hold the test here.
  return read_all(sock).value_or("");
}

// Also reaps the process. The status is kept, so a test may call wait() again afterwards and read
// the code.
void stop(Engine& engine) {
  (void)engine.process.terminate();
  (void)engine.process.wait();
}

TEST(DemoEngine, ServesItsPageOnPortAndSaysWhoAnswered) {
  auto engine = start_engine({});
  ASSERT_EQ(wait_until_listening(engine.port, 10, engine.process), ReadyWait::Ready);
  auto reply = http_get(engine.port, "/");
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << reply;
  // The port in the page shows that the engine started here answered, and not some other server on
  // the computer.
  EXPECT_NE(reply.find("Zentavo demo engine 0.5.77 answered on port " + std::to_string(engine.port)),
            std::string::npos);
  EXPECT_TRUE(http_get(engine.port, "/nowhere").starts_with("HTTP/1.1 404"));
  stop(engine);
  EXPECT_EQ(engine.process.wait()->code, 1);
}

TEST(DemoEngine, TallyBooksNeedTheirFormAndADatabase) {
  auto engine = start_engine({});
  ASSERT_EQ(wait_until_listening(engine.port, 10, engine.process), ReadyWait::Ready);
  // "[1]" is valid JSON but not an object with a company and ledgers, so it is turned down for its
  // form.
  auto reply = http_post(engine.port, "/api/tally/import", "[1]");
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 400")) << reply;
  EXPECT_NE(reply.find("The books are not in the connector's form."), std::string::npos) << reply;
  // This body has the right form and gets as far as the missing database: the form is checked
  // first, and 400 and 503 tell the two apart.
  reply = http_post(engine.port, "/api/tally/import", R"({"company":"Shop","ledgers":[]})");
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 503")) << reply;
  EXPECT_NE(reply.find("No books database is configured."), std::string::npos) << reply;
  EXPECT_NE(http_get(engine.port, "/").find("<section id=\"tally-books\">"), std::string::npos);
  // A web page elsewhere cannot post books: not as a simple form or text
  // request, and not through another name that points here.
  reply = http_post(engine.port, "/api/tally/import", R"({"company":"Shop","ledgers":[]})", "text/plain");
  // The same body got 503 above; only the content type differs, so this check comes before the one
  // for the database.
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 415")) << reply;
  // The connection still goes to 127.0.0.1. Only the Host header carries the other name, as when a
  // foreign name resolves to this computer.
  reply = http_post(engine.port, "/api/tally/import", R"({"company":"Shop","ledgers":[]})",
                    "application/json", "evil.example:" + std::to_string(engine.port));
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 403")) << reply;
  stop(engine);
}

// What curl run as `user` gets from the engine: the status code, or "" when
// the account cannot be taken.
std::string status_for(const char* user, std::uint16_t port, const std::string& path) {
  // The body is thrown away and only the status code is printed. Without any HTTP reply curl
  // prints 000, so a failed connection cannot pass for a 403.
  std::vector<std::string> arguments = {"-s", "-o", "/dev/null", "-w", "%{http_code}",
                                        "http://127.0.0.1:" + std::to_string(port) + path};
  SpawnOptions options{.program = "curl", .stdout_to = Output::pipe()};
  if (user != nullptr) {
    // setpriv becomes the program and curl its argument: "--reuid=nobody --regid=nogroup
    // --clear-groups curl -s ...". Clearing the groups keeps root's memberships from going along.
    options.program = "setpriv";
    arguments.insert(arguments.begin(), {std::string("--reuid=") + user, "--regid=nogroup",
                                         "--clear-groups", "curl"});
  }
  options.arguments = arguments;
  auto child = ChildProcess::spawn(options);
  if (!child) return "";
  auto out = child->take_stdout();
  auto text = read_all(out).value_or("");
  (void)child->wait();
  return text;
}

// The sync key, the bills and the page are this account's: another account
// on the computer reaches the same loopback port and gets nothing, whatever
// it asks. The window's web view and the connector run as this account.
TEST(DemoEngine, AnotherAccountOnThisComputerIsRefusedEverything) {
  // Only root may switch to another user id, so an ordinary run skips the test instead of failing
  // it.
  if (::geteuid() != 0) GTEST_SKIP() << "taking another account needs root";
  auto engine = start_engine({});
  ASSERT_EQ(wait_until_listening(engine.port, 10, engine.process), ReadyWait::Ready);
  for (const char* path : {"/", "/api/tally/sync-key", "/api/bills/count", "/status"}) {
    EXPECT_EQ(status_for("nobody", engine.port, path), "403") << path;
    // The same path asked from this account must get anything but 403, which ties the refusal to
    // the account and not to the path.
    EXPECT_NE(status_for(nullptr, engine.port, path), "403") << path;
  }
  EXPECT_EQ(status_for(nullptr, engine.port, "/api/tally/sync-key"), "200");
  stop(engine);
}

TEST(DemoEngine, ExitsWithTheCodeAskedBeforeListening) {
  for (int code : {3, 75, 9}) {
    auto engine = start_engine({{"ZENTAVO_DEMO_EXIT_CODE", std::to_string(code)}});
    // The process is passed along so that an engine which ends early is reported as Exited at
    // once, not as a port that stayed silent.
    EXPECT_EQ(wait_until_listening(engine.port, 10, engine.process), ReadyWait::Exited);
    EXPECT_EQ(engine.process.wait()->code, code);
  }
}

TEST(DemoEngine, ExitsAfterServingForAWhile) {
  // With a delay next to the code the engine listens first and exits later; the code alone, as in
  // the test above, ends it before it listens.
  auto engine = start_engine({{"ZENTAVO_DEMO_EXIT_CODE", "75"}, {"ZENTAVO_DEMO_EXIT_AFTER_MS", "500"}});
  EXPECT_EQ(wait_until_listening(engine.port, 10, engine.process), ReadyWait::Ready);
  EXPECT_EQ(engine.process.wait()->code, 75);
}

TEST(DemoEngine, CrashesWithoutAnExitCode) {
  auto engine = start_engine({{"ZENTAVO_DEMO_CRASH", "1"}});
  auto status = engine.process.wait();
  // An abort leaves no exit code, so a crash stays distinct from every code the engine could have
  // chosen itself.
  EXPECT_FALSE(status->code);
  EXPECT_EQ(status->signal, SIGABRT);
}

TEST(DemoEngine, NeverListensWhenToldNotTo) {
  auto engine = start_engine({{"ZENTAVO_DEMO_NO_LISTEN", "1"}});
  // TimedOut rather than Exited: the engine is still running and merely does not listen, so it has
  // to be stopped afterwards.
  EXPECT_EQ(wait_until_listening(engine.port, 1, engine.process), ReadyWait::TimedOut);
  stop(engine);
}

TEST(DemoEngine, WritesTheUpgradeReportIntoItsDataFolder) {
  TempDir dir;
  const std::string report = R"({"failed":true,"error":"disk full","restored":true})";
  // The "files" folder does not exist yet, so the engine has to create it before writing the
  // report.
  auto engine = start_engine({{"ZENTAVO_DATA_DIR", (dir / "files").string()},
                              {"ZENTAVO_DEMO_UPGRADE_REPORT", report},
                              {"ZENTAVO_DEMO_EXIT_CODE", "1"}});
  // Waiting for the exit first makes sure the report is complete when it is read.
  EXPECT_EQ(engine.process.wait()->code, 1);
  EXPECT_EQ(test::read_file(dir / "files/upgrade-report.json"), report);
}

TEST(DemoEngine, StopsWhenItsDatabaseCannotBeReached) {
  SpawnOptions options;
  options.program = ZV_DEMO_ENGINE;
  // Spawned directly because start_engine does not pipe standard error, and the message is what
  // this test is about.
  options.stderr_to = Output::pipe();
  options.environment = {{"PORT", std::to_string(free_local_port().value())},
                         {"DB_HOST", "127.0.0.1"},
                         {"DB_PORT", std::to_string(free_local_port().value())},
                         {"DB_USER", "engine"}, {"DB_PASSWORD", "x"}, {"DB_NAME", "zentavo"}};
  auto engine = ChildProcess::spawn(options).value();
  auto err = engine.take_stderr();
  // Returns once the engine has ended and its side of the pipe is closed, so no separate time
  // limit for the start is needed.
  auto text = read_all(err).value();
  EXPECT_EQ(engine.wait()->code, 1);
  // Only the fixed beginning is compared; the cause that follows is left open.
  EXPECT_TRUE(text.starts_with("demo engine: could not reach the books database: ")) << text;
}

TEST(DemoEngine, RefusesAMissingPort) {
  SpawnOptions options;
  options.program = ZV_DEMO_ENGINE;
  // The variable is set but is not a number. Code 2 keeps this apart from the 1 given for an
  // unreachable database.
  options.environment = {{"PORT", "seventy"}};
  EXPECT_EQ(ChildProcess::spawn(options)->wait()->code, 2);
}

}  // namespace
}  // namespace zv::platform

namespace zv::platform {
namespace {

TEST(DemoEngine, EndsItselfWhenTheShellIsGone) {
  // A stand-in shell that lives for a moment; the engine follows its id.
  SpawnOptions shell_options;
  shell_options.program = ZV_TEST_CHILD;
  shell_options.arguments = {"sleep", "300"};
  auto shell = ChildProcess::spawn(shell_options).value();
  auto engine = start_engine({{"ZENTAVO_PARENT_PID", std::to_string(shell.id())}});
  ASSERT_EQ(wait_until_listening(engine.port, 10, engine.process), ReadyWait::Ready);
  ASSERT_TRUE(shell.wait()->success());
  // Nobody terminates the engine here: a forced end would report 1, so 0 shows that it left by
  // itself.
  EXPECT_EQ(engine.process.wait()->code, 0);
}

}  // namespace
}  // namespace zv::platform

// The bundled connector, as built for installations without an engine and
// inside the demo engine, against the Tally stand-in and a server that takes
// the books, run through the shell's own detection and import. The Windows
// build runs the same cases under Wine with the connector built for Windows
// (windows/cmake/tally.cmake), where no demo engine is built.

#include <gtest/gtest.h>

#include <httplib.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <thread>

#include "channel_recorder.hpp"
#include "platform/process/child_process.hpp"
#include "tally/connector_locator.hpp"
#include "tally/connector_runner.hpp"
#include "tally/detect.hpp"
#include "tally/import.hpp"
#include "tally/output_lines.hpp"
#include "tally/sync.hpp"
#include "common/build_settings.hpp"
#include "platform/fs/private_dir.hpp"

namespace zv::tally {
namespace {

using commands::Json;

// The stand-in on a free port, stopped at the end of the test.
class Standin {
 public:
  Standin() {
    platform::SpawnOptions options;
    options.program = ZV_TALLY_STANDIN;
    options.arguments = {"--port", "0"};
    options.stdout_to = platform::Output::pipe();
    auto started = platform::ChildProcess::spawn(options);
    if (!started) std::abort();
    process_.emplace(std::move(*started));
    output_ = process_->take_stdout();
    LineReader lines(read_from(output_, {}), true);
    auto line = lines.next().value_or("");
    port_ = static_cast<std::uint16_t>(std::stoi(line.substr(line.rfind(':') + 1)));
  }
  ~Standin() {
    (void)process_->terminate();
    (void)process_->wait();
  }
  std::uint16_t port() const { return port_; }

 private:
  std::optional<platform::ChildProcess> process_;
  platform::UniqueFd output_;
  std::uint16_t port_ = 0;
};

// Takes the books the connector sends, as Zentavo's /api would.
class BooksServer {
 public:
  // The handlers run on the HTTP library's own threads while the test reads the results, so both
  // lists are touched under the mutex. The handlers are registered before the listening thread
  // starts.
  BooksServer() {
    server_.Post("/api/tally/import", [this](const httplib::Request& request, httplib::Response& response) {
      std::lock_guard lock(mutex_);
      // Parsing without exceptions: a malformed body is recorded as a discarded value, which then
      // fails the test's comparisons, and the request is still answered.
      received_.push_back(Json::parse(request.body, nullptr, false));
      response.set_content(R"({"ok":true})", "application/json");
    });
    server_.Post("/", [](const httplib::Request&, httplib::Response& response) {
      response.status = 404;  // not Tally
    });
    // The sync: two bills wait until they are reported sent.
    server_.Post("/api/tally/sync/pending", [this](const httplib::Request& request, httplib::Response& response) {
      const Json body = Json::parse(request.body, nullptr, false);
      // The object test comes first because value() throws on other kinds of JSON. A malformed
      // body is thus answered with 401, like a wrong key.
      if (!body.is_object() || body.value("token", "") != sync_key) {
        response.status = 401;
        return;
      }
      std::lock_guard lock(mutex_);
      Json bills = Json::array();
      // One report of any kind empties the list, whatever numbers it names. A sync that asks again
      // after reporting finds nothing to send.
      if (sent_.empty())
        bills = Json::parse(R"([{"number":1,"date":"20240601","party":"Mehta & Sons","amount":"420.00"},
                                 {"number":2,"date":"20240601","party":"Cash","amount":"95.00"}])");
      response.set_content(Json{{"company", "Sharma General Store"}, {"bills", bills}}.dump(),
                           "application/json");
    });
    server_.Post("/api/tally/sync/sent", [this](const httplib::Request& request, httplib::Response& response) {
      const Json body = Json::parse(request.body, nullptr, false);
      std::lock_guard lock(mutex_);
      sent_.push_back(body.value("numbers", Json()));
      response.set_content(R"({"ok":true})", "application/json");
    });
    // Binding comes before the thread starts, so the port is known to the test as soon as the
    // constructor returns.
    port_ = static_cast<std::uint16_t>(server_.bind_to_any_port("127.0.0.1"));
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() only ends a server that runs: wait (bounded) until it does.
    for (int i = 0; i < 500 && !server_.is_running(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // stop() makes listen_after_bind() return, which lets the join finish. Destroying a thread that
  // was not joined would end the program.
  ~BooksServer() {
    server_.stop();
    thread_.join();
  }
  std::string api() const { return "http://127.0.0.1:" + std::to_string(port_) + "/api"; }
  std::uint16_t port() const { return port_; }
  // Returns a copy made under the lock, so the caller can look through it while a handler adds
  // more.
  std::vector<Json> received() {
    std::lock_guard lock(mutex_);
    return received_;
  }
  std::vector<Json> sent() {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  const std::string sync_key = std::string(build::sync_token_prefix) + "BooksKey";

 private:
  httplib::Server server_;
  std::thread thread_;
  std::uint16_t port_ = 0;
  std::mutex mutex_;
  std::vector<Json> received_;
  std::vector<Json> sent_;
};

const ConnectorCommand standalone{ZV_STANDALONE_CONNECTOR, {}};
#ifdef ZV_DEMO_ENGINE
// Here the connector is a mode of the engine program, chosen by a leading argument that goes
// before the import's or the sync's own.
const ConnectorCommand engine{ZV_DEMO_ENGINE, {"--tally-connector"}};
#else
// No engine in this build: the stand-alone connector takes its cases.
const ConnectorCommand engine = standalone;
#endif

// Answers with the given command without any search. The closure keeps its own copy, so it may
// outlive the argument.
LocateConnector always(const ConnectorCommand& command) {
  return [command]() -> Result<ConnectorCommand> { return command; };
}

// Runs one import to its end and returns the messages its channel recorded. The checks in here do
// not stop the test, so after a failed start or a timeout the list may be short: callers that
// index into it assert its size first.
std::vector<Json> run_import(const ConnectorCommand& command, Json map, const std::string& server,
                             std::uint16_t port, bool history) {
  auto import = std::make_shared<Import>();
  auto channel = std::make_shared<test::RecordingChannel>();
  ImportRequest request{.code = "AB-12-cd", .map = std::move(map), .server = server,
                        .port = port, .history = history, .channel = channel};
  // Checked before the start, because the request is moved away there.
  EXPECT_TRUE(check_import_request(request));
  auto started = start_import(import, command, std::move(request));
  EXPECT_TRUE(started) << (started ? "" : started.error());
  EXPECT_TRUE(channel->wait_for_exit(std::chrono::seconds(60)));
  return channel->messages();
}

TEST(BundledConnector, ListsTheCompaniesBothBuilds) {
  Standin tally;
  for (const auto& command : {standalone, engine}) {
    // The second name holds angle brackets, which have to arrive as plain characters.
    EXPECT_EQ(detect_tally(always(command), tally.port()),
              (Json{{"ok", true}, {"port", tally.port()},
                    {"companies", {{{"name", "Sharma General Store"}}, {{"name", "Sharma Textiles <Branch>"}}}}}))
        << command.program;
  }
}

TEST(BundledConnector, SomethingElseOnThePortIsNotTally) {
  BooksServer not_tally;
  Json reply = detect_tally(always(standalone), not_tally.port());
  EXPECT_EQ(reply["ok"], false);
  EXPECT_EQ(reply["reason"], "tally-unreadable");
  EXPECT_EQ(reply["message"], "Tally answered with HTTP status 404.");
}

TEST(BundledConnector, ImportsLedgersAndVouchersIntoTheServer) {
  Standin tally;
  BooksServer zentavo;
  auto events = run_import(engine, Json{{"company", "Sharma General Store"}}, zentavo.api(),
                           tally.port(), /*history=*/true);
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front(), (Json{{"event", "started"}, {"port", tally.port()}, {"history", true}}));
  EXPECT_EQ(events[1], (Json{{"event", "company"}, {"name", "Sharma General Store"}}));
  // The number of progress events in the middle is left open, so the first two events are counted
  // from the front and the last two from the back.
  EXPECT_EQ(events[events.size() - 2],
            (Json{{"event", "done"}, {"company", "Sharma General Store"}, {"ledgers", 7}, {"vouchers", 4}}));
  EXPECT_EQ(events.back(), (Json{{"event", "exit"}, {"code", 0}, {"cancelled", false}, {"stderr", ""}}));

  auto books = zentavo.received();
  ASSERT_EQ(books.size(), 1u);
  EXPECT_EQ(books[0]["code"], "AB-12-cd");
  EXPECT_EQ(books[0]["ledgers"].size(), 7u);
  // Amounts are compared as text: "4500.00" must keep its two decimals, and the number 4500 would
  // not match.
  EXPECT_EQ(books[0]["ledgers"][5],
            (Json{{"name", "Mehta & Sons"}, {"group", "Sundry Debtors"}, {"openingBalance", "4500.00"}}));
  EXPECT_EQ(books[0]["vouchers"][0],
            (Json{{"date", "20240401"}, {"type", "Sales"}, {"number", "S-1"}, {"party", "Mehta & Sons"},
                  {"amount", "1575.00"}}));
}

TEST(BundledConnector, WithoutHistoryNoVouchersAndTheFirstCompany) {
  Standin tally;
  BooksServer zentavo;
  // The empty map names no company, so the connector has to choose, and the first one Tally lists
  // is expected.
  auto events = run_import(standalone, Json::object(), zentavo.api(), tally.port(), false);
  auto books = zentavo.received();
  ASSERT_EQ(books.size(), 1u);
  EXPECT_EQ(books[0]["company"], "Sharma General Store");
  // Holds for an empty list and also when the key is absent, since the lookup then gives null,
  // which counts as empty.
  EXPECT_TRUE(books[0]["vouchers"].empty());
  for (const auto& e : events) EXPECT_NE(e.value("stage", ""), "vouchers");
}

TEST(BundledConnector, FailuresEndWithAnErrorEventAndCodeOne) {
  Standin tally;
  BooksServer zentavo;
  auto events = run_import(standalone, Json{{"company", "Nobody's Shop"}}, zentavo.api(), tally.port(), false);
  ASSERT_GE(events.size(), 2u);
  // The same sentence is expected twice: in the connector's error event, and as the stderr text of
  // the closing exit event.
  EXPECT_EQ(events[events.size() - 2],
            (Json{{"event", "error"}, {"message", "Tally has no company named \"Nobody's Shop\"."}}));
  EXPECT_EQ(events.back()["code"], 1);
  EXPECT_EQ(events.back()["stderr"], "Tally has no company named \"Nobody's Shop\".");
  EXPECT_TRUE(zentavo.received().empty());
}

// The shell's sync running the bundled connector until the status passes the test.
struct SyncRun {
  // Declared before the sync so that it is destroyed after it: the folder is still there while the
  // sync winds down.
  platform::ScratchFolder data = platform::ScratchFolder::create("zv-bundled-sync").value();
  std::shared_ptr<Sync> sync;
  SyncRun(const ConnectorCommand& command, const std::string& server, const std::string& token,
          std::uint16_t port) {
    sync = std::make_shared<Sync>(SyncServices{
        .locate = always(command),
        .engine_url = [] { return std::optional<std::string>(); },
        .app_data_dir = [dir = data.path()]() -> Result<std::filesystem::path> { return dir; },
    });
    start_sync(*sync, SyncConfig{token, server, port}, data.path());
  }
  // The sync is stopped before any member goes away. One that takes longer than five seconds fails
  // the case.
  ~SyncRun() { EXPECT_TRUE(sync->stop_and_join(std::chrono::seconds(5))); }
  // Asks for a fresh status every 20 ms, up to 3000 times, so it gives up after about a minute.
  bool wait(const std::function<bool(const Json&)>& done) {
    for (int i = 0; i < 3000; ++i) {
      if (done(sync_status(*sync))) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
};

// The status must hold a "recent" list, because a lookup in a const object cannot add a missing
// key.
bool has(const Json& status, const char* event) {
  for (const auto& e : status["recent"])
    if (e.value("event", "") == event) return true;
  return false;
}

TEST(BundledConnector, SyncSendsTheBillsToTallyThenIdles) {
  Standin tally;
  BooksServer zentavo;
  {
    // The inner block ends the sync before the reports are counted, so no later report can change
    // the count.
    SyncRun run(engine, zentavo.api(), zentavo.sync_key, tally.port());
    ASSERT_TRUE(run.wait([](const Json& s) { return has(s, "sent") && has(s, "idle"); }))
        << sync_status(*run.sync).dump();
    const Json status = sync_status(*run.sync);
    for (const auto& e : status["recent"]) {
      if (e["event"] == "sent") {
        EXPECT_EQ(e["bills"], (Json{1, 2}));
      }
    }
    EXPECT_EQ(status["lastEvent"]["reason"], "up-to-date");
  }
  ASSERT_EQ(zentavo.sent().size(), 1u);
  EXPECT_EQ(zentavo.sent()[0], (Json{1, 2}));
  // Tally now lists the two bills among the company's vouchers.
  auto events = run_import(standalone, Json{{"company", "Sharma General Store"}}, zentavo.api(), tally.port(), true);
  ASSERT_FALSE(zentavo.received().empty());
  EXPECT_EQ(zentavo.received().back()["vouchers"].size(), 6u);
}

TEST(BundledConnector, SyncWithARefusedKeyEndsWithCodeThree) {
  Standin tally;
  BooksServer zentavo;
  SyncRun run(standalone, zentavo.api(), std::string(build::sync_token_prefix) + "Wrong", tally.port());
  ASSERT_TRUE(run.wait([](const Json& s) { return s["configured"] == false; }));
  EXPECT_FALSE(has(sync_status(*run.sync), "exit"));
  EXPECT_TRUE(zentavo.sent().empty());
}

// An installation in a folder whose name holds spaces, a quote mark and
// letters beyond ASCII (as a shop owner's own folder can): the connector is
// found there and its command line reaches it whole.
TEST(BundledConnector, RunsFromAnInstallationFolderOfAnyName) {
  Standin tally;
  auto scratch = platform::ScratchFolder::create("zv-install");
  ASSERT_TRUE(scratch) << scratch.error();
  // The u8 literal is taken as UTF-8 on each platform, where a plain string would follow the
  // Windows code page.
  const std::filesystem::path install = scratch->path() / std::filesystem::path(u8"Zentavo's shop – Tëst ünïcode");
  const auto program = standalone_connector(install);
  std::filesystem::create_directories(program.parent_path());
  std::filesystem::copy_file(standalone.program, program);
  // The locator calls this to check an engine. The folder holds just the connector, so a call at
  // all is a failure.
  ConnectorLocator locator([](const std::filesystem::path& checked) -> Status {
    ADD_FAILURE() << "no engine here, yet one was checked: " << checked;
    return {};
  });
  auto found = locator.locate(install);
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->program, program);
  // No leading arguments means the stand-alone program was chosen, not an engine in its connector
  // mode.
  EXPECT_TRUE(found->leading_arguments.empty());
  Json reply = detect_tally(always(*found), tally.port());
  EXPECT_EQ(reply["ok"], true) << reply.dump();
  EXPECT_EQ(reply["companies"].size(), 2u) << reply.dump();
}

// What the connector writes, byte for byte: one "\n" ends each line (no
// "\r" is added), and its arguments' text comes back as UTF-8.
TEST(BundledConnector, WritesItsStreamsByteForByte) {
  Standin tally;
  auto run = [](std::vector<std::string> arguments) {
    platform::SpawnOptions options;
    options.program = standalone.program;
    options.arguments = std::move(arguments);
    options.stdout_to = platform::Output::pipe();
    options.stderr_to = platform::Output::pipe();
    auto child = platform::ChildProcess::spawn(options);
    EXPECT_TRUE(child) << (child ? "" : child.error());
    std::pair<std::string, std::string> written;
    if (!child) return written;
    auto out = child->take_stdout();
    auto err = child->take_stderr();
    // Both pipes are read side by side, so neither fills up.
    std::thread errors([&] {
      auto read = read_from(err, {});
      char buffer[4096];
      // An error ends the loop as an empty result, the end of the stream as a count of zero. Each
      // thread fills its own half of the pair, so no lock is needed, and the join comes before the
      // pair is returned.
      while (auto got = read(buffer)) {
        if (*got == 0) break;
        written.second.append(buffer, *got);
      }
    });
    auto read = read_from(out, {});
    char buffer[4096];
    while (auto got = read(buffer)) {
      if (*got == 0) break;
      written.first.append(buffer, *got);
    }
    errors.join();
    auto ended = child->wait_for(std::chrono::seconds(30));
    EXPECT_TRUE(ended && *ended) << "the connector did not end";
    return written;
  };
  const auto listing = run({"--list", "--json", "--port", std::to_string(tally.port())});
  ASSERT_FALSE(listing.first.empty());
  EXPECT_EQ(listing.first.find('\r'), std::string::npos);
  EXPECT_EQ(listing.first.back(), '\n');
  // One newline in total, and it is the last character: the whole listing is a single line.
  EXPECT_EQ(std::count(listing.first.begin(), listing.first.end(), '\n'), 1);
  EXPECT_TRUE(Json::parse(listing.first).value("ok", false)) << listing.first;

  // Spaces, quote marks and a trailing backslash are what a joined Windows command line gets wrong
  // unless they are escaped: the backslash could swallow the closing quote. The exact comparison
  // below shows the argument arrived unchanged.
  const std::string odd = reinterpret_cast<const char*>(u8"--wrong \"argument\" ünïcode\\");
  const auto refused = run({"--list", odd});
  EXPECT_EQ(refused.second, "Zentavo Tally connector: unknown argument " + odd + "\n");
  EXPECT_TRUE(refused.first.empty());
}

}  // namespace
}  // namespace zv::tally

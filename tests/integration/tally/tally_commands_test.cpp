// The three Tally commands against real child processes: a fixture program
// stands in for the connector where its exact behaviour must be forced.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <stop_token>
#include <thread>

#include "channel_recorder.hpp"
#include "platform/fs/unique_fd.hpp"
#include "support/temp_dir.hpp"
#include "tally/connector_runner.hpp"
#include "tally/tally_commands.hpp"

namespace zv::tally {
namespace {

using commands::Json;
using namespace std::chrono_literals;

// Something that accepts connections on a loopback port, as Tally would.
class Listener {
 public:
  // Port 0, left by the zeroed address, lets the system pick a free port, and getsockname then
  // reads back which one. Nothing ever calls accept: the kernel completes connections into the
  // backlog of 16, which is enough for a probe. A failure aborts, because GoogleTest's ASSERT
  // macros cannot be used in a constructor.
  Listener() {
    fd_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(fd_.get(), 16) != 0 ||
        ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
      std::abort();
    port_ = ntohs(address.sin_port);
  }
  std::uint16_t port() const { return port_; }

 private:
  platform::UniqueFd fd_;
  std::uint16_t port_ = 0;
};

// A port nothing listens on: bound a moment ago, then closed.
std::uint16_t closed_port() {
  Listener listener;
  return listener.port();
}

// The function returned by services() points back at the Harness, so the Harness must outlive its
// use. It reads behaviour without a lock, so tests change that just between commands, never while
// another thread is starting one.
struct Harness {
  test::TempDir dir;
  test::ScopedEnv connector_dir{"ZV_CONNECTOR_DIR", dir.path().c_str()};
  std::shared_ptr<Import> import = std::make_shared<Import>();
  std::string behaviour = "echo";
  std::shared_ptr<test::RecordingChannel> channel = std::make_shared<test::RecordingChannel>();

  TallyServices services() {
    return {import, [this]() -> Result<ConnectorCommand> {
              return ConnectorCommand{ZV_TEST_CONNECTOR, {behaviour}};
            }};
  }
  // The function that looks up a channel ignores the id it is given and returns the recorder, so
  // the id 1 in import_call has no meaning of its own. Without a recorder of its own, a call uses
  // the Harness's.
  commands::Arguments arguments(Json object, std::shared_ptr<test::RecordingChannel> to = nullptr) {
    auto target = to ? to : channel;
    return commands::Arguments("tally_import", std::move(object),
                               [target](std::uint64_t) { return target; });
  }
  // A call that passes all the checks. Tests of refusals replace one field at a time and leave the
  // others good.
  Json import_call(const std::string& code = "AB-12-cd") {
    Json channel_argument = Json::object();
    channel_argument[std::string(commands::channel_marker)] = 1u;
    return Json{{"onEvent", channel_argument},
                {"code", code},
                {"map", {{"company", "Shop"}}},
                {"server", "http://127.0.0.1:5000/api"}};
  }
  commands::Outcome start(std::shared_ptr<test::RecordingChannel> to = nullptr) {
    return tally_import(services(), arguments(import_call(), to));
  }
  // Creates a file in the folder named by ZV_CONNECTOR_DIR, which the fixture watches for its cue
  // to go on.
  void signal(const char* name) { dir.write(name, "go"); }
};

// Turns an error into a JSON string, so that refusals and replies can be compared in the same way.
// A reply that was itself a string would look the same as an error.
Json reply_json(const commands::Outcome& outcome) {
  if (!outcome) return Json(outcome.error());
  return std::get<Json>(*outcome);
}

Json detect(Harness& h, std::optional<std::uint16_t> port) {
  Json object = Json::object();
  // Left out altogether when there is no port, so that the command has to fill in its default.
  if (port) object["port"] = *port;
  return reply_json(tally_detect(h.services(), commands::Arguments("tally_detect", object)));
}

TEST(TallyDetect, NothingListeningDoesNotStartTheConnector) {
  Harness h;
  // With this behaviour the fixture leaves a file named started, so the missing file below proves
  // that it was never run.
  h.behaviour = "started";
  const auto port = closed_port();
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(detect(h, port), (Json{{"ok", false}, {"reason", "tally-not-running"}, {"port", port}}));
  EXPECT_LT(std::chrono::steady_clock::now() - began, 3s);
  EXPECT_FALSE(std::filesystem::exists(h.dir / "started"));
}

TEST(TallyDetect, DefaultPortIs9000) {
  Harness h;
  h.behaviour = "started";
  Json reply = detect(h, std::nullopt);
  EXPECT_EQ(reply["port"], 9000);
  // Whatever listens on 9000 on this machine, nothing of ours failed.
  EXPECT_TRUE(reply.contains("ok") || reply.contains("companies"));
}

TEST(TallyDetect, TheFirstObjectLineIsTheReply) {
  Harness h;
  Listener tally;
  h.behaviour = "listing-mixed";
  // The output has other lines as well; the first one that is a JSON object becomes the reply, and
  // later ones do not replace it.
  EXPECT_EQ(detect(h, tally.port()), (Json{{"ok", true}, {"companies", {"First"}}}));
  h.behaviour = "object-then-3";  // the exit status is not looked at
  EXPECT_EQ(detect(h, tally.port()), (Json{{"ok", true}, {"companies", Json::array()}}));
}

TEST(TallyDetect, FailuresAreReplyObjects) {
  Harness h;
  // The port must accept connections, or the reply would be tally-not-running before the connector
  // was even started.
  Listener tally;
  h.behaviour = "silent-fail";
  EXPECT_EQ(detect(h, tally.port()), (Json{{"ok", false}, {"reason", "connector-failed"},
                                          {"port", tally.port()}, {"message", "no Tally here"}}));

  TallyServices missing{h.import, []() -> Result<ConnectorCommand> {
                          return fail("This copy of Zentavo cannot read Tally by itself.");
                        }};
  // No Listener is behind port 1, yet the reason is unavailable and not tally-not-running: a
  // missing connector is reported ahead of a silent port.
  EXPECT_EQ(reply_json(tally_detect(missing, commands::Arguments("tally_detect", Json{{"port", 1u}}))),
            (Json{{"ok", false}, {"reason", "unavailable"}, {"port", 1},
                  {"message", "This copy of Zentavo cannot read Tally by itself."}}));

  // Here the lookup succeeds but the program cannot be started, so the system's own error text
  // becomes the message.
  TallyServices absent{h.import, []() -> Result<ConnectorCommand> {
                         return ConnectorCommand{"/nonexistent/Zentavo-Tally-Connector", {}};
                       }};
  Json reply = reply_json(tally_detect(absent, commands::Arguments("tally_detect", Json{{"port", tally.port()}})));
  EXPECT_EQ(reply["reason"], "connector-failed");
  EXPECT_EQ(reply["message"], "No such file or directory");
}

TEST(TallyDetect, AListingThatDoesNotEndIsStoppedAtItsTimeLimit) {
  Harness h;
  const auto began = std::chrono::steady_clock::now();
  // Calls run_listing directly, because the command gives no way to shorten the time limit. The
  // fixture writes its object and then hangs.
  auto ran = run_listing(ConnectorCommand{ZV_TEST_CONNECTOR, {"object-then-hang"}}, 9000, 300ms);
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);
  // Reaching the limit is not an error: what was written before the connector was ended still
  // counts as the listing.
  ASSERT_TRUE(ran->listing);
  EXPECT_EQ(*ran->listing, (Json{{"ok", true}, {"slow", true}}));
}

// The program a connector left behind, in a session of its own, still
// holding the connector's outputs.
void end_orphan(const std::filesystem::path& dir) {
  for (int i = 0; i < 200 && !std::filesystem::exists(dir / "orphan"); ++i) std::this_thread::sleep_for(10ms);
  // Text without a number gives 0, and the check for a positive pid matters: kill with 0 would
  // signal the test's own process group.
  const int pid = std::atoi(test::read_file(dir / "orphan").c_str());
  if (pid > 0) ::kill(pid, SIGKILL);
}

TEST(TallyDetect, AnEndedListingKeepsWhatItWroteThoughItsOutputStaysOpen) {
  // The listing is ended at its limit, or by a stop request; its output
  // pipe stays open in a program the connector left behind.
  for (bool by_stop : {false, true}) {
    Harness h;
    // Declared before the thread that uses it, so the thread is joined before the stop source is
    // destroyed.
    std::stop_source stop;
    std::jthread stopper;
    if (by_stop) stopper = std::jthread([&] { std::this_thread::sleep_for(300ms); stop.request_stop(); });
    const auto began = std::chrono::steady_clock::now();
    // One cause at a time: either a limit of 300 ms and no stop request, or a limit of 60 s and a
    // request after 300 ms. With the long limit, finishing within 8 s can only be the work of the
    // request.
    auto ran = run_listing(ConnectorCommand{ZV_TEST_CONNECTOR, {"orphan-holds-output"}}, 9000,
                           by_stop ? 60s : 300ms, stop.get_token());
    const auto took = std::chrono::steady_clock::now() - began;
    // Comes after the time is taken, so its own waiting is not counted, and before the first
    // ASSERT, so a failing test does not leave the orphan running.
    end_orphan(h.dir.path());
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_LT(took, 8s) << by_stop;
    ASSERT_TRUE(ran->listing) << by_stop;
    EXPECT_EQ(*ran->listing, (Json{{"ok", true}, {"held", true}}));
  }
}

TEST(TallyDetect, DeepOrLongLinesAreNotTheListing) {
  Harness h;
  // 65 levels are already too deep, and 50,000 would exhaust the stack of a parser that calls
  // itself for each level. In both cases the line is passed over and the next object is taken.
  for (const char* depth : {"65", "50000"}) {
    auto ran = run_listing(ConnectorCommand{ZV_TEST_CONNECTOR, {"deep", depth}}, 9000);
    ASSERT_TRUE(ran) << ran.error();
    ASSERT_TRUE(ran->listing) << depth;
    EXPECT_EQ(*ran->listing, (Json{{"after", true}})) << depth;
  }
  // A line of 5,000,000 characters is dropped as well, and the reader must still find where it
  // ends to pick up the object after it.
  auto ran = run_listing(ConnectorCommand{ZV_TEST_CONNECTOR, {"long-line", "5000000"}}, 9000);
  ASSERT_TRUE(ran) << ran.error();
  ASSERT_TRUE(ran->listing);
  EXPECT_EQ(*ran->listing, (Json{{"after", true}}));
}

TEST(TallyImport, StreamsLinesThenTheExitEvent) {
  Harness h;
  Json call = h.import_call();
  // Quotes, spaces, a backslash and a dollar sign would all be changed or split by a shell.
  // Arriving whole shows that the arguments go straight to the program.
  call["server"] = "https://books.example/api?q=-\"quoted\" and spaced 'arg' \\ $HOME";
  call["port"] = 9123u;
  call["history"] = true;
  call["map"] = {{"z", 1}, {"a", {{"y", true}}}};
  auto started = tally_import(h.services(), h.arguments(call));
  ASSERT_TRUE(started) << started.error();
  // The reply is null and says only that the import has started; everything after that comes
  // through the channel.
  EXPECT_EQ(reply_json(started), Json(nullptr));
  ASSERT_TRUE(h.channel->wait_for_exit());

  auto messages = h.channel->messages();
  ASSERT_EQ(messages.size(), 4u) << Json(messages).dump();
  // The address as the URL parser writes it, still one argument whatever it holds.
  EXPECT_EQ(messages[0]["args"],
            (Json{"--json", "--code", "AB-12-cd", "--map", "-", "--server",
                  "https://books.example/api?q=-%22quoted%22%20and%20spaced%20%27arg%27%20\\%20$HOME",
                  "--port", "9123", "--history"}));
  // The map is not among the arguments, where a dash takes its place. Its keys arrive sorted,
  // although z was given first.
  EXPECT_EQ(messages[0]["map"], R"({"a":{"y":true},"z":1})");
  // A line may be any JSON value, not just an object, and is passed on as it is. The next message
  // shows that a line which is not JSON becomes a log event.
  EXPECT_EQ(messages[1], Json(42));  // the blank line was skipped
  EXPECT_EQ(messages[2], (Json{{"event", "log"}, {"text", "reading ledgers"}}));
  EXPECT_EQ(messages[3], (Json{{"event", "exit"}, {"code", 0}, {"cancelled", false}, {"stderr", ""}}));
}

TEST(TallyImport, TheConnectorGetsTheAddressAsTheRuleReadIt) {
  // The rule reads the host 127.0.0.1 (a backslash ends it); an HTTP library
  // given the raw text may read 127.0.0.2 and send the books there.
  const std::pair<std::string, std::string> cases[] = {
      {"http://127.0.0.1\\@127.0.0.2:5000/", "http://127.0.0.1/@127.0.0.2:5000/"},
      {"HTTP://LOCALHOST:5000/api", "http://localhost:5000/api"},
      {"  https://Books.Example/api\t", "https://books.example/api"},
  };
  // Besides the backslash, the cases cover upper case in the scheme and the host, and blanks
  // around the address. The connector gets the tidied form, so it cannot read the address
  // differently from the rule.
  for (const auto& [given, passed] : cases) {
    Harness h;
    Json call = h.import_call();
    call["server"] = given;
    ASSERT_TRUE(tally_import(h.services(), h.arguments(call))) << given;
    ASSERT_TRUE(h.channel->wait_for_exit());
    // Index 6 follows --json, --code, the code, --map, the dash and --server.
    EXPECT_EQ(h.channel->messages()[0]["args"][6], passed) << given;
  }
}

TEST(TallyImport, RefusedRequestsStartNothing) {
  Harness h;
  h.behaviour = "started";
  // Both the code and the map are wrong here. The answer names the code, so the code is checked
  // first.
  Json call = h.import_call("bad code");
  call["map"] = Json::array();
  EXPECT_EQ(reply_json(tally_import(h.services(), h.arguments(call))), "That pairing code is not valid.");
  // A code the connector would take for one of its options.
  for (const char* code : {"-AB-12", "--sync", "-"}) {
    call["code"] = code;
    EXPECT_EQ(reply_json(tally_import(h.services(), h.arguments(call))), "That pairing code is not valid.");
  }
  call["code"] = "AB";
  EXPECT_EQ(reply_json(tally_import(h.services(), h.arguments(call))), "No company was chosen.");
  // An empty object passes the company check where the array did not, so the next refusal is the
  // address.
  call["map"] = Json::object();
  call["server"] = "http://192.168.1.5/api";
  EXPECT_EQ(reply_json(tally_import(h.services(), h.arguments(call))),
            "Zentavo's address is not one this app sends books to.");
  TallyServices missing{h.import, []() -> Result<ConnectorCommand> {
                          return fail("This copy of Zentavo cannot read Tally by itself.");
                        }};
  EXPECT_EQ(reply_json(tally_import(missing, h.arguments(h.import_call()))),
            "This copy of Zentavo cannot read Tally by itself.");
  TallyServices absent{h.import, []() -> Result<ConnectorCommand> {
                         return ConnectorCommand{"/nonexistent/connector", {}};
                       }};
  // A connector that is found but cannot be started is refused in the reply itself, with no exit
  // event on the channel.
  EXPECT_EQ(reply_json(tally_import(absent, h.arguments(h.import_call()))),
            "Could not start reading Tally: No such file or directory");
  EXPECT_FALSE(std::filesystem::exists(h.dir / "started"));
  EXPECT_TRUE(h.channel->messages().empty());
  // False shows that the two failed starts above gave their place back; otherwise an import that
  // never ran would block the next ones.
  EXPECT_EQ(reply_json(tally_import_cancel(h.services())), Json(false));
}

TEST(TallyImport, OneAtATimeUntilTheOutputCloses) {
  Harness h;
  h.behaviour = "hold";
  ASSERT_TRUE(h.start());
  // The first line shows that the connector is running and has its output open, so the refusal
  // below does not depend on timing.
  ASSERT_TRUE(h.channel->wait_until([](const auto& m) { return !m.empty(); }));

  auto second = std::make_shared<test::RecordingChannel>();
  EXPECT_EQ(reply_json(h.start(second)), "An import from Tally is already running.");

  // The first connector closes its output but has not ended: a new import
  // may start before the first one's exit event.
  h.signal("close-output");
  h.behaviour = "echo";
  bool started = false;
  // The reader notices the closed output a little later, so early tries may still be refused. The
  // loop allows 500 tries 20 ms apart, about 10 s.
  for (int i = 0; i < 500 && !started; ++i) {
    auto outcome = h.start(second);
    if (outcome) started = true;
    else {
      EXPECT_EQ(outcome.error(), "An import from Tally is already running.");
      std::this_thread::sleep_for(20ms);
    }
  }
  ASSERT_TRUE(started);
  ASSERT_TRUE(second->wait_for_exit());
  EXPECT_EQ(h.channel->messages().size(), 1u);  // still no exit event for the first

  h.signal("exit");
  ASSERT_TRUE(h.channel->wait_for_exit());
  // The first import keeps its own code and its own cancelled flag, although another one has
  // started and ended since.
  EXPECT_EQ(h.channel->messages().back(),
            (Json{{"event", "exit"}, {"code", 7}, {"cancelled", false}, {"stderr", ""}}));
}

TEST(TallyImport, OfStartsAtTheSameTimeExactlyOnePasses) {
  Harness h;
  // The winner must still be running when the last caller tries. A connector that ended quickly
  // would let a second start pass quite properly.
  h.behaviour = "hold";
  std::vector<std::shared_ptr<test::RecordingChannel>> channels;
  // Sized beforehand, so each thread writes an element of its own and the vector never moves. The
  // inner block joins the threads before the outcomes are read.
  std::vector<commands::Outcome> outcomes(8);
  for (std::size_t i = 0; i < outcomes.size(); ++i)
    channels.push_back(std::make_shared<test::RecordingChannel>());
  {
    std::vector<std::jthread> callers;
    for (std::size_t i = 0; i < outcomes.size(); ++i)
      callers.emplace_back([&, i] { outcomes[i] = h.start(channels[i]); });
  }
  std::size_t passed = 0;
  for (const auto& outcome : outcomes) {
    if (outcome) ++passed;
    else EXPECT_EQ(outcome.error(), "An import from Tally is already running.");
  }
  EXPECT_EQ(passed, 1u);
  // The held connector does not end by itself, so the winner has to be cancelled before its exit
  // event can be awaited.
  EXPECT_EQ(reply_json(tally_import_cancel(h.services())), Json(true));
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    if (outcomes[i]) {
      ASSERT_TRUE(channels[i]->wait_for_exit());
      EXPECT_EQ(channels[i]->messages().back()["cancelled"], true);
    }
  }
}

TEST(TallyImport, CancelSendsTheRestThenACancelledExit) {
  Harness h;
  h.behaviour = "endless";
  ASSERT_TRUE(h.start());
  // Three lines show that the output is flowing, so the cancel lands in the middle of it.
  ASSERT_TRUE(h.channel->wait_until([](const auto& m) { return m.size() >= 3; }));
  EXPECT_EQ(reply_json(tally_import_cancel(h.services())), Json(true));
  ASSERT_TRUE(h.channel->wait_for_exit());
  auto messages = h.channel->messages();
  // A cancelled import reports code 1 and an empty error text, and the cancelled flag is what
  // tells it from a connector that failed by itself.
  EXPECT_EQ(messages.back(), (Json{{"event", "exit"}, {"code", 1}, {"cancelled", true}, {"stderr", ""}}));
  // Every line before the exit event arrived, in order.
  for (std::size_t i = 0; i + 1 < messages.size(); ++i) EXPECT_EQ(messages[i]["n"], i);
  // Nothing runs any more: a second cancel finds nothing, a new import starts.
  EXPECT_EQ(reply_json(tally_import_cancel(h.services())), Json(false));
  h.behaviour = "echo";
  auto next = std::make_shared<test::RecordingChannel>();
  ASSERT_TRUE(h.start(next));
  ASSERT_TRUE(next->wait_for_exit());
  EXPECT_EQ(next->messages().back()["cancelled"], false);
}

TEST(TallyImport, ACancelledImportSaysSoEvenWhenTheNextHasStarted) {
  // The first connector's error output stays open a while after it was
  // killed, so its exit event comes after the next import has started.
  Harness h;
  h.behaviour = "errors-held";
  ASSERT_TRUE(h.start());
  ASSERT_TRUE(h.channel->wait_until([](const auto& m) { return !m.empty(); }));
  EXPECT_EQ(reply_json(tally_import_cancel(h.services())), Json(true));
  h.behaviour = "echo";
  auto next = std::make_shared<test::RecordingChannel>();
  bool started = false;
  // Tries every 5 ms, because the new import has to get in while the first one's error output is
  // still open.
  for (int i = 0; i < 500 && !started; ++i) {
    started = h.start(next).has_value();
    if (!started) std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(started);
  EXPECT_TRUE(h.channel->messages().size() == 1u);  // the first one's exit event is still to come
  ASSERT_TRUE(h.channel->wait_for_exit());
  ASSERT_TRUE(next->wait_for_exit());
  // The flag belongs to the import that was cancelled. Kept in one shared place, it would have
  // been reset by the second start, or would have marked the second import as cancelled.
  EXPECT_EQ(h.channel->messages().back()["cancelled"], true);
  EXPECT_EQ(h.channel->messages().back()["code"], 1);
  EXPECT_EQ(next->messages().back()["cancelled"], false);
}

TEST(TallyImport, EndlessErrorOutputDoesNotStallTheImport) {
  Harness h;
  h.behaviour = "flood-errors";
  ASSERT_TRUE(h.start());
  // The longer limit leaves room for the flood. If nobody read the error output, the pipe would
  // fill up, the connector would block on its write and its last line would never come.
  ASSERT_TRUE(h.channel->wait_for_exit(60s));
  auto messages = h.channel->messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], (Json{{"done", true}}));
  EXPECT_EQ(messages[1]["code"], 0);
  // However much was written, the exit event carries just 601 characters of it.
  EXPECT_EQ(messages[1]["stderr"], std::string(601, 'e'));
}

TEST(TallyImport, AConnectorWritingErrorsWithoutEndIsNotHeldUp) {
  // The collector stops at 1 MiB and closes its end: the connector's next
  // write fails (SIGPIPE ends it), where a full pipe would have held it.
  Harness h;
  h.behaviour = "endless-errors";
  ASSERT_TRUE(h.start());
  ASSERT_TRUE(h.channel->wait_for_exit(60s));
  auto messages = h.channel->messages();
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(messages.front(), (Json{{"event", "started"}}));
  const auto& exit = messages.back();
  // Two forms are accepted for the same ending, because the fixture does not always end in a way
  // that gives a number.
  EXPECT_TRUE(exit["code"].is_null() || exit["code"] == 9) << exit.dump();  // died of SIGPIPE
  EXPECT_EQ(exit["cancelled"], false);
  EXPECT_EQ(exit["stderr"], std::string(601, 'e'));
}

TEST(TallyImport, InvalidUtf8EndsTheReading) {
  Harness h;
  h.behaviour = "bad-utf8";
  ASSERT_TRUE(h.start());
  ASSERT_TRUE(h.channel->wait_for_exit());
  auto messages = h.channel->messages();
  // The line before the bad bytes arrives, and the exit event follows straight after it: once the
  // text is not valid UTF-8, nothing further is passed on.
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], (Json{{"n", 1}}));
  EXPECT_EQ(messages[1]["event"], "exit");
}

TEST(TallyImport, DeepAndLongLinesReachThePageAsBoundedLogLines) {
  // 50,000 levels once ended the program when the event was copied.
  struct Case {
    std::vector<std::string> behaviour;
    std::size_t text_size;
  };
  // A deep line has an opening and a closing bracket for each level, so 50,000 levels give 100,000
  // characters and 65 give 130. Both fit under the line limit and arrive whole; the line of
  // 3,000,000 is cut to the limit and ends with the marker.
  const Case cases[] = {
      {{"deep", "50000"}, 100000},
      {{"deep", "65"}, 130},
      {{"long-line", "3000000"}, line_limit + cut_marker.size()},
  };
  for (const auto& c : cases) {
    Harness h;
    // Builds its own services, because the Harness passes a single behaviour word and these cases
    // need a second argument.
    TallyServices services{h.import, [&c]() -> Result<ConnectorCommand> {
                             return ConnectorCommand{ZV_TEST_CONNECTOR, c.behaviour};
                           }};
    ASSERT_TRUE(tally_import(services, h.arguments(h.import_call())));
    ASSERT_TRUE(h.channel->wait_for_exit(60s));
    auto messages = h.channel->messages();
    // The log line, the object after it and the exit event: neither kind of line stops the
    // reading.
    ASSERT_EQ(messages.size(), 3u) << c.behaviour[0];
    EXPECT_EQ(messages[0]["event"], "log");
    EXPECT_EQ(messages[0]["text"].get<std::string>().size(), c.text_size) << c.behaviour[0];
    EXPECT_EQ(messages[1], (Json{{"after", true}}));
    EXPECT_EQ(messages[2]["code"], 0);
  }
}

TEST(TallyImport, TheProgramsExitEndsARunningImportAndJoinsItsThreads) {
  // The connector's output stays open in a program it left behind, out of
  // reach of the forced stop: only the stop request can end the reading.
  Harness h;
  h.behaviour = "orphan-holds-output";
  ASSERT_TRUE(h.start());
  ASSERT_TRUE(h.channel->wait_until([](const auto& m) { return !m.empty(); }));
  const auto began = std::chrono::steady_clock::now();
  auto stopped = h.import->stop_and_join(2s);
  const auto took = std::chrono::steady_clock::now() - began;
  // The time is already taken, and the orphan is ended ahead of the checks that could leave the
  // test early.
  end_orphan(h.dir.path());
  EXPECT_TRUE(stopped) << stopped.error();
  EXPECT_LT(took, 2s);
  EXPECT_EQ(h.import->tasks.size(), 0u);
  // The threads were joined above, so the exit event has been sent by now and 1 s is ample.
  ASSERT_TRUE(h.channel->wait_for_exit(1s));
  EXPECT_EQ(h.channel->messages().back()["cancelled"], true);
  EXPECT_EQ(h.channel->messages().back()["code"], 1);
  // No import starts once the program is closing.
  h.behaviour = "echo";
  // stop_and_join closes the import for good; a start that slipped in afterwards would leave a
  // connector that nobody joins.
  EXPECT_FALSE(h.start());
}

TEST(TallyCommands, RegisteredOnTheTable) {
  Harness h;
  commands::CommandTable table;
  ASSERT_TRUE(add_tally_commands(table, h.services()));
  const auto* detect_command = table.find("tally_detect");
  const auto* import_command = table.find("tally_import");
  const auto* cancel_command = table.find("tally_import_cancel");
  // Stops here if a name is missing, as the lines below use the three pointers.
  ASSERT_TRUE(detect_command && import_command && cancel_command);
  // Detect and import wait on the network or on a child process, so they must not hold the main
  // thread. Cancel runs on it.
  EXPECT_EQ(detect_command->runs, commands::Runs::Background);
  EXPECT_EQ(import_command->runs, commands::Runs::Background);
  EXPECT_EQ(cancel_command->runs, commands::Runs::MainThread);
  // The command layer refuses a missing channel before anything here runs.
  Json call = h.import_call();
  call.erase("onEvent");
  EXPECT_FALSE(import_command->run(commands::Arguments("tally_import", call)));
}

}  // namespace
}  // namespace zv::tally

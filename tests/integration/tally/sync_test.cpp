// The background sync against real child processes: the fixture connector
// stands in for the connector in sync mode.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include "common/build_settings.hpp"
#include "platform/fs/file.hpp"
#include "support/temp_dir.hpp"
#include "tally/sync_commands.hpp"
#include "tally/sync_lines.hpp"

namespace zv::tally {
namespace {

using namespace std::chrono_literals;

const std::string prefix(build::sync_token_prefix);

// Member order matters: make() reads data, world and restart_delay, so all three come before sync.
// The members are destroyed after the destructor's body, so the folder and the environment
// variable are still there while the sync is being joined.
struct Harness {
  test::PrivateUser user;
  test::TempDir dir;
  test::ScopedEnv connector_dir{"ZV_CONNECTOR_DIR", dir.path().c_str()};
  // Not created here. Tests that plant a settings file make the folder first; those that start a
  // sync leave that to the save.
  std::filesystem::path data = dir / "data";
  // What the services see; shared with supervisors that may outlive a test.
  struct World {
    std::mutex mutex;  // guards both
    std::vector<std::string> behaviour{"sync-run"};
    std::optional<std::string> engine;
  };
  std::shared_ptr<World> world = std::make_shared<World>();
  // Copied by make(), so a change does nothing to a sync already made. A test that wants another
  // delay sets it and calls make() again.
  std::chrono::milliseconds restart_delay = 300ms;
  std::shared_ptr<Sync> sync = make();

  // Seen at the next lookup of the connector, because locate reads the world at each call. A
  // connector already running is not affected.
  void set_behaviour(std::vector<std::string> b) {
    std::lock_guard lock(world->mutex);
    world->behaviour = std::move(b);
  }
  void set_engine(std::string url) {
    std::lock_guard lock(world->mutex);
    world->engine = std::move(url);
  }

  // The functions capture the world and the data path by value and not the Harness itself, so a
  // supervisor that outlives the test reads no destroyed member. A second call gives a new Sync
  // over the same folder and world, which is how a test plays the next run of the shell.
  std::shared_ptr<Sync> make() {
    return std::make_shared<Sync>(SyncServices{
        .locate = [world = world]() -> Result<ConnectorCommand> {
          std::lock_guard lock(world->mutex);
          return ConnectorCommand{ZV_TEST_CONNECTOR, world->behaviour};
        },
        .engine_url = [world = world] {
          std::lock_guard lock(world->mutex);
          return world->engine;
        },
        .app_data_dir = [data = data]() -> Result<std::filesystem::path> { return data; },
        .restart_delay = restart_delay,
        .engine_wait = 100ms,
    });
  }
  // Joins just the sync held at the end. Tests that replace it do so before a start or after a
  // stop, so no connector is left running under the earlier one.
  ~Harness() { EXPECT_TRUE(sync->stop_and_join(5s)); }

  commands::Outcome start(Json call) {
    return tally_sync_start(sync, commands::Arguments("tally_sync_start", std::move(call)));
  }
  // A refused start is recorded as a test failure and gives null, so callers that ignore the reply
  // still fail.
  Json start_ok(const std::string& server = "https://books.example.com/api", unsigned port = 9123) {
    auto reply = start(Json{{"token", token}, {"server", server}, {"port", port}});
    if (!reply) {
      ADD_FAILURE() << reply.error();
      return nullptr;
    }
    return std::get<Json>(*reply);
  }
  Json status() { return sync_status(*sync); }
  // Waits (bounded) until the status satisfies the test.
  bool wait_status(const std::function<bool(const Json&)>& done, std::chrono::seconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (done(status())) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  std::filesystem::path settings() const { return data / std::string(sync_settings_name); }

  // Initialised after sync, so make() must not read it. Tests may change it between starts, since
  // start_ok sends its current value.
  std::string token = prefix + "Key123";
};

// Keeps the order of recent, oldest first, so at(0) is the earliest event of that name still kept.
// With no match the list is empty and at(0) throws, which GoogleTest reports as a failure.
std::vector<Json> events_named(const Json& status, std::string_view name) {
  std::vector<Json> found;
  for (const auto& e : status["recent"])
    if (e.value("event", "") == name) found.push_back(e);
  return found;
}

bool has_event(const Json& status, std::string_view name) { return !events_named(status, name).empty(); }

// Signal 0 delivers nothing and just asks whether the process exists. A process that has ended but
// was not yet waited for still exists, so true also means that its parent has collected it.
bool process_gone(int pid, std::chrono::seconds limit = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (::kill(pid, 0) != 0) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

TEST(TallySyncStart, RefusedRequestsChangeNothing) {
  Harness h;
  const std::string invalid_key = "That Tally sync key is not valid. Press Start again.";
  struct Case {
    Json call;
    std::string message;
  };
  const Case cases[] = {
      {{{"token", "abcdeKey"}, {"server", "https://a.example"}}, invalid_key},
      {{{"token", prefix + "a-b"}, {"server", "https://a.example"}}, invalid_key},
      {{{"token", prefix + std::string(196, 'a')}, {"server", "https://a.example"}}, invalid_key},
      {{{"token", h.token}, {"server", "ftp://a.example"}},
       "Zentavo's address is not one this app sends to."},
      {{{"token", h.token}, {"server", "http://192.168.1.5/api"}},
       "Zentavo's address is not one this app sends to."},
      {{{"token", h.token}, {"server", "https://a.example"}, {"port", 0u}}, "Tally's port is not valid."},
  };
  for (const auto& c : cases) {
    auto reply = h.start(c.call);
    ASSERT_FALSE(reply) << c.call.dump();
    EXPECT_EQ(reply.error(), c.message) << c.call.dump();
  }
  // Nothing may be saved before the request has passed, or the next run of the shell would resume
  // from refused settings.
  EXPECT_FALSE(std::filesystem::exists(h.settings()));
  EXPECT_EQ(h.status()["configured"], false);
}

TEST(TallySyncStart, NoConnectorLeavesEverythingAsItWas) {
  Harness h;
  // Swapped in before the first start, so the sync made by the Harness has done nothing yet and
  // can simply be dropped.
  h.sync = std::make_shared<Sync>(SyncServices{
      .locate = []() -> Result<ConnectorCommand> {
        return fail("This copy of Zentavo cannot read Tally by itself.");
      },
      .engine_url = [] { return std::optional<std::string>(); },
      .app_data_dir = [data = h.data]() -> Result<std::filesystem::path> { return data; },
  });
  auto reply = h.start(Json{{"token", h.token}, {"server", "https://a.example"}});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "This copy of Zentavo cannot read Tally by itself.");
  // The connector has to be found before the settings are saved; otherwise a failed start would
  // leave a file for the next run to resume.
  EXPECT_FALSE(std::filesystem::exists(h.settings()));
}

TEST(TallySyncStart, RunsTheConnectorWithTheKeyOnlyInItsEnvironment) {
  Harness h;
  const Json reply = h.start_ok();
  EXPECT_EQ(reply["configured"], true);
  EXPECT_EQ(reply["server"], "https://books.example.com/api");
  EXPECT_EQ(reply["port"], 9123);
  EXPECT_TRUE(reply["recent"].is_array());

  // Waits for idle as well as running, so the connector has got past its start and its later
  // reports are in the status.
  ASSERT_TRUE(h.wait_status([](const Json& s) { return s["running"] == true && has_event(s, "idle"); }));
  const Json status = h.status();
  const Json started = events_named(status, "started").at(0);
  // The first argument is the fixture's own behaviour and the sync adds the others. The key is not
  // among them: on Linux other users can normally read a process's arguments, but not its
  // environment.
  EXPECT_EQ(started["args"], (Json{"sync-run", "--sync", "--server", "https://books.example.com/api",
                                   "--port", "9123"}));
  // The fixture leaves the key it received in this file, which shows that the key did arrive
  // although no argument carries it.
  EXPECT_EQ(test::read_file(h.dir / "token"), h.token);
  // Repeated idle reports take one place.
  EXPECT_EQ(events_named(status, "idle").size(), 1u);

  EXPECT_EQ(status.dump().find(h.token), std::string::npos);
  const std::string saved = test::read_file(h.settings());
  // The key is not in the file as plain text, yet parse_sync_settings below gives it back, so a
  // save stores it in a protected form that the same user can undo.
  EXPECT_EQ(saved.find(h.token), std::string::npos);
  EXPECT_EQ(test::mode_of(h.settings()), 0600u);
  auto config = parse_sync_settings(saved);
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->token, h.token);
  EXPECT_EQ(config->port, 9123);
}

TEST(TallySyncStart, ANewStartReplacesTheRunningConnector) {
  Harness h;
  h.start_ok();
  ASSERT_TRUE(h.wait_status([](const Json& s) { return has_event(s, "idle"); }));
  const int first = events_named(h.status(), "started").at(0)["pid"].get<int>();

  h.token = prefix + "Second";
  const Json reply = h.start_ok("https://other.example.com/api", 9200);
  EXPECT_EQ(reply["server"], "https://other.example.com/api");
  // An idle event left from the first connector would satisfy this at once. It proves something
  // because a start begins with an empty list, which the loop below confirms: all the events kept
  // carry the second pid.
  ASSERT_TRUE(h.wait_status([](const Json& s) { return has_event(s, "idle"); }));
  EXPECT_TRUE(process_gone(first));
  const Json status = h.status();
  const int second = events_named(status, "started").at(0)["pid"].get<int>();
  EXPECT_NE(first, second);
  for (const auto& e : status["recent"]) EXPECT_EQ(e["pid"], second) << e.dump();
  EXPECT_EQ(test::read_file(h.dir / "token"), h.token);
}

TEST(TallySync, ExitCodeThreeForgetsTheSettings) {
  Harness h;
  // Code 3 is the connector's way to say that the sync must not go on, so the sync drops its
  // settings instead of restarting.
  h.set_behaviour({"sync-exit", "3"});
  h.start_ok();
  ASSERT_TRUE(h.wait_status([](const Json& s) { return s["configured"] == false; }));
  EXPECT_FALSE(std::filesystem::exists(h.settings()));
  // No restart follows: well past the restart delay there is still one run.
  std::this_thread::sleep_for(1s);
  const Json status = h.status();
  EXPECT_EQ(status["running"], false);
  EXPECT_EQ(events_named(status, "started").size(), 1u);
  // Unlike the other exit codes, 3 leaves no exit event; the sign of it is that the sync is no
  // longer configured.
  EXPECT_FALSE(has_event(status, "exit"));
}

TEST(TallySync, AnyOtherExitIsRecordedAndRestarted) {
  Harness h;
  h.set_behaviour({"sync-exit", "0"});
  h.start_ok();
  // A second started event proves the restart. The exit event alone would already be there during
  // the delay.
  ASSERT_TRUE(h.wait_status([](const Json& s) {
    return events_named(s, "started").size() >= 2 && has_event(s, "exit");
  }));
  const Json exit = events_named(h.status(), "exit").at(0);
  EXPECT_EQ(exit["code"], 0);
  EXPECT_EQ(exit["stderr"], "some trouble");
  // The reported delay is a fixed 30, although this Harness restarts after 300 ms: the figure does
  // not follow restart_delay.
  EXPECT_EQ(exit["restartInSeconds"], 30);
  EXPECT_TRUE(exit["at"].is_number_integer());
  EXPECT_EQ(h.status()["configured"], true);
}

TEST(TallySync, SixtyLogLinesKeepTheLastFifty) {
  Harness h;
  h.set_behaviour({"sync-logs", "60"});
  h.start_ok();
  ASSERT_TRUE(h.wait_status([](const Json& s) { 
    return s["lastEvent"].is_object() && s["lastEvent"].value("text", "") == "line 59";
  }));
  const Json status = h.status();
  ASSERT_EQ(status["recent"].size(), 50u);
  // The time cannot be known beforehand, so it is taken from the event itself; the comparison
  // still shows that the event has exactly these three fields.
  EXPECT_EQ(status["recent"][0], (Json{{"event", "log"}, {"text", "line 10"}, {"at", status["recent"][0]["at"]}}));
  EXPECT_EQ(status["lastEvent"], status["recent"][49]);
}

TEST(TallySync, LocalModeWaitsForTheEngineThenPassesItsAddress) {
  Harness h;
  // Must be set before the start. With it the sync waits for the engine on this PC and uses the
  // engine's address in place of the configured one.
  h.sync->local_starting = true;
  h.start_ok("http://127.0.0.1:8123/api");
  ASSERT_TRUE(h.wait_status([](const Json& s) { return has_event(s, "waiting"); }));
  // With an engine_wait of 100 ms this covers about five looks. They may leave one waiting event
  // between them, or a slow start would push the useful events out of the list.
  std::this_thread::sleep_for(500ms);  // several looks for the engine
  Json status = h.status();
  ASSERT_EQ(status["recent"].size(), 1u);
  EXPECT_EQ(status["lastEvent"]["reason"], "zentavo-starting");
  EXPECT_EQ(status["lastEvent"]["message"], "Waiting for Zentavo to start on this PC.");
  EXPECT_EQ(status["running"], false);

  h.set_engine("http://127.0.0.1:4567//");
  ASSERT_TRUE(h.wait_status([](const Json& s) { return has_event(s, "started"); }));
  status = h.status();
  EXPECT_EQ(events_named(status, "waiting").size(), 1u);
  // Index 3 is the address, after sync-run, --sync and --server.
  EXPECT_EQ(events_named(status, "started").at(0)["args"][3], "http://127.0.0.1:4567/api");
  EXPECT_EQ(status["server"], "http://127.0.0.1:8123/api");  // as configured
}

// The same kind of loopback address as in the test before, but with local_starting left unset: the
// sync starts at once, without asking for the engine's address.
TEST(TallySync, CloudModePassesTheServerUnchanged) {
  Harness h;
  h.start_ok("http://localhost:8123/api");
  ASSERT_TRUE(h.wait_status([](const Json& s) { return has_event(s, "started"); }));
  const Json status = h.status();
  EXPECT_FALSE(has_event(status, "waiting"));
  EXPECT_EQ(events_named(status, "started").at(0)["args"][3], "http://localhost:8123/api");
}

TEST(TallySyncStop, WithNoSyncRepliesFalseAndRemovesTheFiles) {
  Harness h;
  std::filesystem::create_directories(h.data);
  // Neither text is a usable settings file. A stop has to remove both files without reading them,
  // or a damaged one could never be cleared.
  std::ofstream(h.settings()) << "{}";
  std::ofstream(h.data / std::string(sync_settings_temporary_name)) << "{";
  auto reply = tally_sync_stop(*h.sync);
  ASSERT_TRUE(reply) << reply.error();
  // False says that no sync was there to stop. The stop is still recorded below, as an event by
  // the owner.
  EXPECT_EQ(std::get<Json>(*reply), false);
  EXPECT_FALSE(std::filesystem::exists(h.settings()));
  EXPECT_FALSE(std::filesystem::exists(h.data / std::string(sync_settings_temporary_name)));
  const Json status = h.status();
  ASSERT_EQ(status["recent"].size(), 1u);
  EXPECT_EQ(status["lastEvent"]["event"], "stopped");
  EXPECT_EQ(status["lastEvent"]["by"], "owner");
}

TEST(TallySyncStop, ARunningSyncStopsAndIsForgotten) {
  Harness h;
  h.start_ok();
  ASSERT_TRUE(h.wait_status([](const Json& s) { return s["running"] == true && has_event(s, "started"); }));
  // The pid is read before the stop, because the stop may change the list of events.
  const int pid = events_named(h.status(), "started").at(0)["pid"].get<int>();
  auto reply = tally_sync_stop(*h.sync);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(std::get<Json>(*reply), true);
  EXPECT_TRUE(process_gone(pid));
  const Json status = h.status();
  EXPECT_EQ(status["configured"], false);
  EXPECT_EQ(status["running"], false);
  EXPECT_EQ(status["lastEvent"]["event"], "stopped");
  EXPECT_FALSE(std::filesystem::exists(h.settings()));
}

TEST(TallySync, TheShellsExitKeepsTheSettingsAndTheNextStartResumes) {
  Harness h;
  h.start_ok();
  ASSERT_TRUE(h.wait_status([](const Json& s) { return s["running"] == true && has_event(s, "started"); }));
  const int pid = events_named(h.status(), "started").at(0)["pid"].get<int>();
  // Without forget the child is ended but the file and the configured state stay, and no stopped
  // event is recorded. That event is kept for a stop the owner asked for.
  EXPECT_TRUE(stop_sync(*h.sync, /*forget=*/false));
  EXPECT_TRUE(process_gone(pid));
  EXPECT_TRUE(std::filesystem::exists(h.settings()));
  EXPECT_EQ(h.status()["configured"], true);
  EXPECT_FALSE(has_event(h.status(), "stopped"));

  // Removed so that the read at the end shows what the second connector received, not what the
  // first one left.
  std::filesystem::remove(h.dir / "token");
  h.sync = h.make();  // the next run of the shell
  resume_sync(h.sync, /*local_starting=*/false);
  ASSERT_TRUE(h.wait_status([](const Json& s) { return s["running"] == true && has_event(s, "started"); }));
  // The new Sync was never given a port, so 9123 can only have come from the saved file.
  EXPECT_EQ(h.status()["port"], 9123);
  EXPECT_EQ(test::read_file(h.dir / "token"), h.token);
}

TEST(TallySync, UnusableSettingsFilesAreIgnoredAndKept) {
  // One fault in each text: port 0, a key that is not valid, an address the app does not send to,
  // and text that is not JSON. A resume applies the same rules as a start.
  const std::string cases[] = {
      "{\"token\":\"" + prefix + "Key\",\"server\":\"https://a.example\",\"port\":0}",
      "{\"token\":\"abcdeKey\",\"server\":\"https://a.example\",\"port\":9000}",
      "{\"token\":\"" + prefix + "Key\",\"server\":\"http://192.168.1.5/api\",\"port\":9000}",
      "not json",
  };
  for (const auto& text : cases) {
    Harness h;
    std::filesystem::create_directories(h.data);
    std::ofstream(h.settings()) << text;
    resume_sync(h.sync, /*local_starting=*/false);
    EXPECT_EQ(h.status()["configured"], false) << text;
    // The file is left byte for byte as it was: a resume that cannot use the settings must not
    // rewrite or delete them.
    EXPECT_EQ(test::read_file(h.settings()), text);
  }
}

// Here the key is plain text, not the protected form that a save writes. A resume accepts both
// forms.
TEST(TallySync, APlainFormFileIsUsed) {
  Harness h;
  std::filesystem::create_directories(h.data);
  std::ofstream(h.settings()) << "{\"token\":\"" + h.token +
                                     "\",\"server\":\"https://a.example\",\"port\":9001}";
  resume_sync(h.sync, /*local_starting=*/false);
  ASSERT_TRUE(h.wait_status([](const Json& s) { return has_event(s, "started"); }));
  EXPECT_EQ(test::read_file(h.dir / "token"), h.token);
}

TEST(TallySync, TheKeyNeverComesBackInTheStatus) {
  Harness h;
  h.set_behaviour({"sync-key"});
  h.start_ok();
  // The exit event comes last and carries the error output, so by then all three places where the
  // key could appear are in the status.
  ASSERT_TRUE(h.wait_status([](const Json& s) { return has_event(s, "exit"); }));
  const Json status = h.status();
  EXPECT_EQ(status.dump().find(h.token), std::string::npos) << status.dump();
  // The key is replaced in three forms: inside the text of a log line, as the value of a field in
  // a JSON event, and in the error output of the exit event.
  EXPECT_EQ(events_named(status, "log").at(0)["text"], "using key [sync key]");
  EXPECT_EQ(events_named(status, "auth").at(0)["key"], "[sync key]");
  EXPECT_EQ(events_named(status, "exit").at(0)["stderr"], "refused key [sync key]");
}

TEST(TallySync, WhatIsKeptOfEachEventIsBounded) {
  // Fifty events of 400 kB each once made the status, built on the
  // window's thread, hold 20 MB.
  Harness h;
  h.set_behaviour({"sync-big", "50", "400000"});
  h.start_ok();
  ASSERT_TRUE(h.wait_status([](const Json& s) { return has_event(s, "idle"); }, 60s));
  const Json status = h.status();
  // The large events count from 0 to 49 and an idle event follows, so the oldest entries have been
  // pushed out. Index 49 is idle and index 48 is the large event numbered 49.
  EXPECT_EQ(status["recent"].size(), 50u);
  // Allows each entry sync_event_limit plus 200 bytes for its other fields. Unbounded, the fifty
  // events would come to about 20,000,000 bytes.
  EXPECT_LT(status.dump().size(), 50 * (sync_event_limit + 200));
  const Json last_sent = status["recent"][48];
  EXPECT_EQ(last_sent["event"], "log");
  // An event over the limit is kept as a log entry holding the beginning of its raw line, since
  // JSON that has been cut can no longer be kept as an object.
  EXPECT_TRUE(last_sent["text"].get<std::string>().starts_with("{\"event\":\"sent\",\"i\":49,"));
}

TEST(TallySync, ADeepLineIsALogLineAndTheSyncGoesOn) {
  // 50,000 levels once ended the program, and the saved settings brought
  // the same connector back at every start.
  Harness h;
  h.set_behaviour({"sync-deep", "50000"});
  h.start_ok();
  // The idle event comes after the deep line, so reaching it shows that the reading went on.
  ASSERT_TRUE(h.wait_status([](const Json& s) { return has_event(s, "idle"); }));
  const Json log = events_named(h.status(), "log").at(0);
  EXPECT_TRUE(log["text"].get<std::string>().starts_with("[[[["));
  // The text is cut as well: 50,000 opening brackets alone would be far more than one entry should
  // hold, and the marker shows that something is missing.
  EXPECT_TRUE(log["text"].get<std::string>().ends_with(cut_marker));
}

TEST(TallySync, TheConnectorGetsTheAddressAsTheRuleReadIt) {
  Harness h;
  h.start_ok("http://127.0.0.1\\@127.0.0.2:8123/api");
  ASSERT_TRUE(h.wait_status([](const Json& s) { return has_event(s, "started"); }));
  const Json status = h.status();
  EXPECT_EQ(events_named(status, "started").at(0)["args"][3], "http://127.0.0.1/@127.0.0.2:8123/api");
  EXPECT_EQ(status["server"], "http://127.0.0.1\\@127.0.0.2:8123/api");  // as configured
}

TEST(TallySync, APlantedSettingsFileIsNeitherFollowedNorWaitedOnNorUsed) {
  const std::string good = "{\"token\":\"" + prefix + "Key123\",\"server\":\"https://a.example\",\"port\":9001}";
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path& file, const std::filesystem::path& dir)> plant;
  };
  // Apart from the FIFO, the cases all lead to settings that would be accepted, so it has to be
  // the kind of file, its owner, its mode or its size that gets them refused. The huge file is
  // good JSON followed by 1 MiB of spaces.
  const Case cases[] = {
      {"a FIFO", [](const auto& file, const auto&) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
      {"a link to a good file",
       [&](const auto& file, const auto& dir) {
         std::ofstream(dir / "elsewhere.json") << good;
         std::filesystem::create_symlink(dir / "elsewhere.json", file);
       }},
      {"another account's file",
       [&](const auto& file, const auto&) {
         std::ofstream(file) << good;
         // Giving a file to another account needs root on Linux, so this case depends on the tests
         // running with that privilege.
         ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
       }},
      {"a file others may change",
       [&](const auto& file, const auto&) {
         std::ofstream(file) << good;
         ::chmod(file.c_str(), 0666);
       }},
      {"a huge file", [&](const auto& file, const auto&) { std::ofstream(file) << good << std::string(1 << 20, ' '); }},
  };
  for (const auto& c : cases) {
    Harness h;
    std::filesystem::create_directories(h.data);
    c.plant(h.settings(), h.dir.path());
    std::atomic<bool> returned = false;
    // Runs on a thread of its own because opening a FIFO to read blocks until a writer comes. The
    // loop below gives the resume 500 times 10 ms, 5 s in all, and then counts it as stuck.
    std::jthread resume([&] {
      resume_sync(h.sync, /*local_starting=*/false);
      returned = true;
    });
    for (int i = 0; i < 500 && !returned; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(returned) << c.name;
    // A non-blocking open for writing succeeds only while a reader has the FIFO open or is waiting
    // to open it. Closing the writer then gives that reader an end of file.
    if (!returned) {
      // Lets a start that waits on the FIFO go on, so the test can end.
      platform::UniqueFd writer(::open(h.settings().c_str(), O_WRONLY | O_NONBLOCK));
    }
    resume.join();
    EXPECT_EQ(h.status()["configured"], false) << c.name;
    // Looks at the entry itself and not at what it points to, so a link counts as kept even if its
    // target were gone.
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(h.settings()))) << c.name;
  }
}

TEST(TallySyncStart, StartsAtOnceLeaveTheFileAndTheRunningSyncAgreeing) {
  Harness h;
  for (int round = 0; round < 20; ++round) {
    std::vector<std::jthread> callers;
    // The ports never repeat between rounds: 9101 to 9120, 9201 to 9220 and 9301 to 9320. A file
    // left over from an earlier round therefore cannot match by chance.
    for (unsigned port : {9101u + round, 9201u + round, 9301u + round})
      callers.emplace_back([&h, port] { h.start_ok("https://books.example.com/api", port); });
    callers.clear();  // joins
    auto saved = read_sync_settings(h.data);
    ASSERT_TRUE(saved) << saved.error();
    // Which of the three starts wins is left open. What must hold is that the save and the change
    // of the running sync happen as one step, so that the last one saved is also the one in use.
    EXPECT_EQ(Json(saved->port), h.status()["port"]) << round;
    EXPECT_FALSE(std::filesystem::exists(h.data / std::string(sync_settings_temporary_name)));
  }
}

TEST(TallySync, TheProgramsExitJoinsASyncWaitingToRestart) {
  Harness h;
  // Much longer than the 1 s allowed below, so the test passes only if the stop wakes the waiting
  // supervisor instead of sitting out the delay.
  h.restart_delay = 30s;
  h.sync = h.make();
  h.set_behaviour({"sync-exit", "0"});
  h.start_ok();
  ASSERT_TRUE(h.wait_status([](const Json& s) { return has_event(s, "exit"); }));
  const auto began = std::chrono::steady_clock::now();
  auto stopped = h.sync->stop_and_join(2s);
  EXPECT_TRUE(stopped) << stopped.error();
  EXPECT_LT(std::chrono::steady_clock::now() - began, 1s);
  // An empty task list means that the threads were joined, not just told to stop.
  EXPECT_EQ(h.sync->tasks.size(), 0u);
  // The program's exit is not a stop by the owner: the settings stay, so the next run can resume.
  EXPECT_EQ(h.status()["configured"], true);
  EXPECT_TRUE(std::filesystem::exists(h.settings()));
}

TEST(TallySync, TheProgramsExitEndsARunningConnectorAndJoinsEverything) {
  Harness h;
  h.start_ok();
  ASSERT_TRUE(h.wait_status([](const Json& s) { return s["running"] == true && has_event(s, "started"); }));
  const int pid = events_named(h.status(), "started").at(0)["pid"].get<int>();
  const auto began = std::chrono::steady_clock::now();
  // The connector would run on by itself, so the stop has to end the child as well as its
  // supervisor, both within the 2 s.
  auto stopped = h.sync->stop_and_join(2s);
  EXPECT_TRUE(stopped) << stopped.error();
  EXPECT_LT(std::chrono::steady_clock::now() - began, 2s);
  EXPECT_EQ(h.sync->tasks.size(), 0u);
  EXPECT_TRUE(process_gone(pid));
  EXPECT_EQ(h.status()["running"], false);
}

}  // namespace
}  // namespace zv::tally

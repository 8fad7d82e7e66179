/*
 * Drives dispatch() through a harness that stands in for the page and for the threads. A call goes
 * in with a window label, an origin, a command name and a body; whatever dispatch schedules waits
 * in the queues of a fake executor, and encoded replies are collected in the order they arrive.
 * Queued work moves only when a test drains the queues, takes an item out or clears them, so the
 * state between parse, command and reply can be checked. The last tests cover the encoding of a
 * failure and the command table by themselves.
 */
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <new>
#include <optional>
#include <stdexcept>
#include <thread>

#include "commands/command_table.hpp"
#include "common/thread_rules.hpp"

namespace zv::commands {
namespace {

// Queues work so the test sees what would run on which thread, and when.
struct QueueExecutor : Executor {
  std::deque<Work> main, background;
  // Set: no thread can be had, and the work is refused with this reason.
  std::optional<std::string> refuse;
  void on_main_thread(Work work) override { main.push_back(std::move(work)); }
  Status in_background(Work work) override {
    // The refused work is never queued and is destroyed with the parameter. The tests that set
    // this expect one reply all the same, holding this very reason.
    if (refuse) return fail(*refuse);
    background.push_back(std::move(work));
    return {};
  }
  // Runs until both queues are empty, since work may queue more work: a parse in the background
  // puts its command on the main queue. Background items go first, and the main queue gets a turn
  // only when none are left.
  void drain() {
    while (!main.empty() || !background.empty()) {
      auto& queue = background.empty() ? main : background;
      // The item leaves its queue before it runs, so work that adds to the queues finds them
      // without itself in front.
      auto work = std::move(queue.front());
      queue.pop_front();
      work();
    }
  }
};

const AccessRules rules{"zentavo://localhost", {"https://app.zentavo.example"}, LoopbackPages::AnyPort};

CommandTable table() {
  CommandTable t;
  EXPECT_TRUE(t.add({"echo_port", Runs::MainThread, [](const Arguments& a) -> Outcome {
                       auto port = a.optional_port("port");
                       if (!port) return fail(port.error());
                       // Three cases meet here: a bad value has already returned its error, a
                       // missing port gives 9000, and a given one such as 8123 is echoed.
                       return Json(port->value_or(9000));
                     }}));
  EXPECT_TRUE(t.add({"slow_bytes", Runs::Background, [](const Arguments&) -> Outcome {
                       // The length is spelled out because the bytes hold a NUL: without it the
                       // string would end after the five characters of "%PDF-".
                       return Bytes{std::string("%PDF-\0\xff", 7)};
                     }}));
  EXPECT_TRUE(t.add({"fails", Runs::MainThread,
                     [](const Arguments&) -> Outcome { return fail("This computer has no default printer set."); }}));
  return t;
}

struct Harness {
  CommandTable commands = table();
  QueueExecutor executor;
  // Declared after the executor and so destroyed before it. Queued work that still owes a reply
  // must be run or cleared before the harness ends, or its answer would reach a vector that is
  // gone.
  std::vector<EncodedReply> replies;
  void call(const std::string& origin, const std::string& name, const std::string& body,
            const std::string& label = "main", bool over_limit = false) {
    dispatch(commands, rules, executor, {label, origin, name, body, {}, over_limit},
             make_responder([this](EncodedReply r) { replies.push_back(std::move(r)); }));
  }
  // Fails by throwing when there is no such reply or when its body is not a JSON string, so it
  // suits error replies and not results such as 8123.
  std::string message(std::size_t index) const {
    return Json::parse(replies.at(index).body).get<std::string>();
  }
};

TEST(Dispatch, MainThreadCommandsReplyAtOnce) {
  Harness h;
  h.call("http://127.0.0.1:5000", "echo_port", R"({"port":8123})");
  // Nothing was drained: the reply came from within the call itself.
  ASSERT_EQ(h.replies.size(), 1u);
  EXPECT_FALSE(h.replies[0].is_error);
  EXPECT_EQ(h.replies[0].content_type, "application/json");
  EXPECT_EQ(h.replies[0].body, "8123");
}

TEST(Dispatch, BackgroundCommandsReplyLaterOnTheMainThread) {
  Harness h;
  // The empty body counts as a call without arguments, not as broken JSON.
  h.call("zentavo://localhost", "slow_bytes", "");
  EXPECT_TRUE(h.replies.empty());
  EXPECT_EQ(h.executor.background.size(), 1u);
  h.executor.drain();
  ASSERT_EQ(h.replies.size(), 1u);
  EXPECT_EQ(h.replies[0].content_type, "application/octet-stream");
  EXPECT_EQ(h.replies[0].body, std::string("%PDF-\0\xff", 7));
}

TEST(Dispatch, ErrorsAreOneJsonString) {
  Harness h;
  h.call("http://localhost:1", "fails", "{}");
  // 70000 is past the highest port, 65535, so the argument is refused instead of being cut down to
  // 16 bits.
  h.call("http://localhost:1", "echo_port", R"({"port":70000})");
  h.call("http://localhost:1", "Echo_Port", "{}");
  // Arguments that are an array, not an object. Only the shape of this reply is checked below, not
  // its text.
  h.call("http://localhost:1", "echo_port", "[]");
  ASSERT_EQ(h.replies.size(), 4u);
  for (const auto& r : h.replies) {
    EXPECT_TRUE(r.is_error);
    EXPECT_TRUE(Json::parse(r.body).is_string()) << r.body;
  }
  EXPECT_EQ(Json::parse(h.replies[0].body), "This computer has no default printer set.");
  EXPECT_EQ(Json::parse(h.replies[1].body),
            "The command echo_port needs the argument \"port\" as a whole number from 0 to 65535.");
  EXPECT_EQ(Json::parse(h.replies[2].body), "Zentavo has no command named \"Echo_Port\".");
}

TEST(Dispatch, RefusedCallsRunNothing) {
  Harness h;
  bool ran = false;
  ASSERT_TRUE(h.commands.add({"spy", Runs::Background, [&](const Arguments&) -> Outcome {
                                ran = true;
                                return Json(nullptr);
                              }}));
  // Each call fails for its own reason: the first for its scheme, the second for its host. The
  // third comes from an origin the rules let in, so the window label "render-1" alone gets it
  // refused.
  h.call("https://127.0.0.1", "spy", "{}");
  h.call("https://evil.example", "spy", "{}");
  h.call("http://127.0.0.1:8080", "spy", "{}", "render-1");
  // The spy is a background command, so a call let through by mistake would only sit in the queue;
  // draining makes the check of ran mean something.
  h.executor.drain();
  EXPECT_FALSE(ran);
  ASSERT_EQ(h.replies.size(), 3u);
  for (const auto& r : h.replies)
    EXPECT_EQ(Json::parse(r.body), "This page is not allowed to use Zentavo's commands.");
}

TEST(Dispatch, OversizedAndDeeplyNestedArgumentsAreArgumentErrors) {
  Harness h;
  bool ran = false;
  ASSERT_TRUE(h.commands.add({"spy", Runs::MainThread, [&](const Arguments&) -> Outcome {
                                ran = true;
                                return Json(nullptr);
                              }}));
  // The reader stopped at the limit; or a body over the limit got this far.
  h.call("http://127.0.0.1:5000", "spy", "", "main", /*over_limit=*/true);
  // One byte over the limit, and all blanks: the equal messages below show that the size is
  // judged, not the content.
  h.call("http://127.0.0.1:5000", "spy", std::string(max_request_bytes + 1, ' '));
  // 200000 bytes are far below 16 MiB, so it is the nesting that fails here.
  h.call("http://127.0.0.1:5000", "spy", std::string(200000, '['));
  h.executor.drain();
  EXPECT_FALSE(ran);
  ASSERT_EQ(h.replies.size(), 3u);
  EXPECT_EQ(h.message(0), "The command spy was sent more than 16 MiB of arguments, more than "
                          "Zentavo accepts.");
  EXPECT_EQ(h.message(1), h.message(0));
  EXPECT_EQ(h.message(2), "The command spy needs its arguments nested no more than 64 levels deep.");
  // A refused page learns nothing more than the refusal, whatever it sent.
  h.call("https://evil.example", "spy", "", "main", /*over_limit=*/true);
  // Read without a drain, as the refusal is given during the call. It also comes ahead of the size
  // error that the same flag brought an allowed page above.
  EXPECT_EQ(h.message(3), refusal_message());
}

TEST(Dispatch, ALargeBodyForAMainThreadCommandIsParsedOffTheMainThread) {
  Harness h;
  std::string seen;
  ASSERT_TRUE(h.commands.add({"take", Runs::MainThread, [&](const Arguments& a) -> Outcome {
                                auto html = a.text("html");
                                if (!html) return fail(html.error());
                                seen = *html;
                                return Json(html->size());
                              }}));
  // The text alone is as long as the threshold, so the JSON around it takes the whole body past
  // it.
  const std::string html(main_thread_parse_bytes, 'x');
  h.call("http://127.0.0.1:5000", "take", Json{{"html", html}}.dump());
  // Nothing ran yet: the parse waits on a worker, the command on the main thread.
  EXPECT_TRUE(h.replies.empty());
  ASSERT_EQ(h.executor.background.size(), 1u);
  // Taken out by hand instead of drained, to stop between the two steps: the parse has run, the
  // command is queued on the main thread and has seen nothing yet.
  auto parse = std::move(h.executor.background.front());
  h.executor.background.pop_front();
  parse();
  EXPECT_TRUE(seen.empty());
  ASSERT_EQ(h.executor.main.size(), 1u);
  h.executor.drain();
  EXPECT_EQ(seen, html);
  ASSERT_EQ(h.replies.size(), 1u);
  EXPECT_EQ(h.replies[0].body, std::to_string(html.size()));
  // A small body is parsed and run at once.
  h.call("http://127.0.0.1:5000", "take", R"({"html":"<p>"})");
  ASSERT_EQ(h.replies.size(), 2u);
  EXPECT_EQ(seen, "<p>");
}

TEST(Dispatch, WorkDroppedAtExitStillAnswersWithAnError) {
  // The executor throws the queued work away without running it, as the
  // shell does once the program is ending.
  for (Runs runs : {Runs::Background, Runs::MainThread}) {
    Harness h;
    ASSERT_TRUE(h.commands.add({"work", runs, [](const Arguments&) -> Outcome { return Json(1); }}));
    // The padding makes the body large enough that even the main thread command starts with a
    // parse in the background, so both kinds wait in the same queue.
    h.call("http://127.0.0.1:5000", "work", "{\"pad\":\"" + std::string(main_thread_parse_bytes, ' ') + "\"}");
    EXPECT_TRUE(h.replies.empty());
    // Destroying the work is what answers: the reply it owns goes with it and sends its fallback,
    // with no drain needed.
    h.executor.background.clear();
    ASSERT_EQ(h.replies.size(), 1u);
    EXPECT_TRUE(h.replies[0].is_error);
    EXPECT_EQ(h.message(0), "Zentavo stopped before the command could answer.");
  }
}

TEST(Dispatch, EveryCallIsAnsweredWhenItsWorkThrowsOrGetsNoThread) {
  // Work that throws on any thread answers with the failure's text instead
  // of ending the program; work that cannot get a thread answers why.
  struct Case {
    const char* what;
    Runs runs;
    // Pads the body past the parse threshold, so a main thread command needs a worker first.
    bool large_body;
    // Makes the executor refuse background work, which also hits a main thread command whose large
    // body needs a worker.
    bool no_thread;
    std::function<Outcome(const Arguments&)> body;
    std::string message;
  } cases[] = {
      {"background, throws", Runs::Background, false, false,
       [](const Arguments&) -> Outcome { throw std::runtime_error("the connector's pipe broke"); },
       "The command work failed inside Zentavo: the connector's pipe broke"},
      {"background, out of memory", Runs::Background, false, false,
       [](const Arguments&) -> Outcome { throw std::bad_alloc(); },
       "The command work failed inside Zentavo: std::bad_alloc"},
      {"main thread, throws", Runs::MainThread, false, false,
       [](const Arguments&) -> Outcome { throw 42; },
       "The command work failed inside Zentavo: an unknown error"},
      {"main thread after a worker's parse, throws", Runs::MainThread, true, false,
       [](const Arguments&) -> Outcome { throw std::runtime_error("late"); },
       "The command work failed inside Zentavo: late"},
      {"background, no thread", Runs::Background, false, true,
       [](const Arguments&) -> Outcome { return Json(1); },
       "Zentavo could not start a thread for this work: Resource temporarily unavailable"},
      {"large body, no thread", Runs::MainThread, true, true,
       [](const Arguments&) -> Outcome { return Json(1); },
       "Zentavo could not start a thread for this work: Resource temporarily unavailable"},
  };
  for (const auto& c : cases) {
    Harness h;
    if (c.no_thread)
      h.executor.refuse = "Zentavo could not start a thread for this work: Resource temporarily unavailable";
    ASSERT_TRUE(h.commands.add({"work", c.runs, c.body}));
    const std::string pad = c.large_body ? std::string(main_thread_parse_bytes, ' ') : "";
    h.call("http://127.0.0.1:5000", "work", "{\"pad\":\"" + pad + "\"}");
    h.executor.drain();
    // Exactly one reply: a failure must neither lose the answer nor add a second one.
    ASSERT_EQ(h.replies.size(), 1u) << c.what;
    EXPECT_TRUE(h.replies[0].is_error) << c.what;
    EXPECT_EQ(h.message(0), c.message) << c.what;
  }
}

TEST(Dispatch, ACallFromAnotherThreadThanTheMainThreadIsRefusedAndRunsNothing) {
  // Makes this thread the main one, so that the thread started below counts as another.
  mark_main_thread();
  Harness h;
  bool ran = false;
  ASSERT_TRUE(h.commands.add({"spy", Runs::MainThread, [&](const Arguments&) -> Outcome {
                                ran = true;
                                return Json(nullptr);
                              }}));
  ::testing::internal::CaptureStderr();
  // Joined before anything is read: the other thread writes to replies without a lock, and the
  // join is what orders that write before the checks.
  std::thread([&] { h.call("http://127.0.0.1:5000", "spy", "{}"); }).join();
  const std::string logged = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(ran);
  ASSERT_EQ(h.replies.size(), 1u);
  const std::string refused =
      "Zentavo refused a call of dispatch from a thread other than its main thread.";
  EXPECT_EQ(h.message(0), refused);
  EXPECT_EQ(logged, "zentavo: " + refused + "\n");
  // On the main thread the same call runs.
  h.call("http://127.0.0.1:5000", "spy", "{}");
  EXPECT_TRUE(ran);
}

TEST(Dispatch, InvalidUtf8InAMessageDoesNotBreakTheReply) {
  // The lone byte 0xFF is not valid UTF-8. It comes back as U+FFFD, the three bytes EF BF BD, with
  // the text around it kept.
  auto reply = encode(fail("printer \xff said no"));
  EXPECT_TRUE(reply.is_error);
  EXPECT_EQ(Json::parse(reply.body), "printer \xEF\xBF\xBD said no");
}

TEST(CommandTable, ANameIsAddedOnce) {
  CommandTable t;
  auto body = [](const Arguments&) -> Outcome { return Json(nullptr); };
  EXPECT_TRUE(t.add({"desktop_mode", Runs::MainThread, body}));
  // The name alone decides: another thread kind does not make it a second command, and the first
  // entry stays the only one listed.
  EXPECT_FALSE(t.add({"desktop_mode", Runs::Background, body}));
  EXPECT_EQ(t.names(), std::vector<std::string>{"desktop_mode"});
}

}  // namespace
}  // namespace zv::commands

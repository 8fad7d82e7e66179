// The printer commands against a real CUPS server of the test's own, with
// file-backed queues: what the page sends is what lands in the queue's file.

#include <cups/cups.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../../support/private_cups.hpp"
#include "docrender/printer_commands.hpp"
#include "platform/spooler/spooler_messages.hpp"
#include "platform/spooler/spooler.hpp"

namespace zv::docrender {
namespace {

using commands::Arguments;
using commands::Json;
using test::Device;
using test::PrivateCups;
using namespace std::chrono_literals;

// Runs the list and print commands against a private CUPS server and compares the replies with the
// server's job records and the files its queues wrote. The PrinterCommands fixture starts a new
// server for each test, and its helpers run commands on short-lived threads and turn replies into
// JSON or text. Tests outside the fixture cover a missing server, one without job history, and
// StalledServer, which accepts connections but stays silent. For that last case burst issues many
// calls together, to check how the commands limit and share their requests.
constexpr int job_canceled = 7;
constexpr int job_completed = 9;

class PrinterCommands : public ::testing::Test {
 protected:
  // A failed ASSERT here is fatal, so the test body is not run and no test uses a null cups_. The
  // limits are generous; tests about time limits put a spooler with shorter ones in spooler_.
  void SetUp() override {
    auto started = PrivateCups::start();
    ASSERT_TRUE(started) << started.error();
    cups_ = std::move(*started);
    spooler_ = spooler::system_spooler({.request = 10s, .job_finish = 20s});
  }

  // Runs a command as the program does, on a thread of its own (the CUPS
  // library then reads this test's HOME and server afresh).
  template <class F>
  static commands::Outcome on_worker(F command) {
    // The thread fills the optional and is joined before it is read, so no lock is needed.
    std::optional<commands::Outcome> outcome;
    std::thread([&] { outcome.emplace(command()); }).join();
    return std::move(*outcome);
  }

  // A failed listing is recorded as a test failure and yields a null Json, so the caller's
  // comparisons can still run.
  Json list() {
    auto reply = on_worker([&] { return list_printers_command(*spooler_); });
    EXPECT_TRUE(reply);
    return reply ? std::get<Json>(*reply) : Json();
  }

  // The reply: JSON text of the value, or the message.
  std::string raw(const char* arguments) {
    // A successful print carries a JSON null, which dumps as "null"; that is why the tests compare
    // with that text to mean success.
    const Arguments decoded("print_raw", Json::parse(arguments));
    auto reply = on_worker([&] { return print_raw_command(*spooler_, decoded); });
    return reply ? std::get<Json>(*reply).dump() : reply.error();
  }

  // The list includes jobs that are completed or cancelled, so tests can check how a job ended
  // after the command has returned.
  std::vector<test::QueuedJob> jobs() {
    auto all = cups_->jobs();
    EXPECT_TRUE(all) << all.error();
    return all ? *all : std::vector<test::QueuedJob>{};
  }

  // The ASSERT leaves only this helper: a queue that could not be added marks the test as failed,
  // but the test's next line still runs.
  void add(const std::string& name, const std::string& comment = "", Device device = Device::Works) {
    auto added = cups_->add_queue(name, comment, device);
    ASSERT_TRUE(added) << added.error();
  }

  // Members are destroyed in reverse order, so the spooler_ handle is dropped before the server it
  // talks to.
  std::unique_ptr<PrivateCups> cups_;
  std::shared_ptr<spooler::Spooler> spooler_;
};

TEST_F(PrinterCommands, NoPrintersListsNothingAndHasNoDefault) {
  EXPECT_EQ(list(), Json::array());
  // With no printer argument, or one of white space only, the default is looked up; a real name is
  // looked up as such. The two failures have different messages.
  EXPECT_EQ(raw(R"({"data":[27,64,10]})"), "This computer has no default printer set.");
  EXPECT_EQ(raw(R"({"printer":"   ","data":[1]})"), "This computer has no default printer set.");
  EXPECT_EQ(raw(R"({"printer":"Till","data":[1]})"),
            "No printer called \"Till\" is installed on this computer.");
  EXPECT_TRUE(jobs().empty());
}

TEST(PrinterCommandsWithoutServer, ASpoolerThatCannotBeAskedListsNothing) {
  test::TempDir dir;
  test::ScopedEnv server("CUPS_SERVER", (dir / "no-such.sock").c_str());
  // These commands run on the test's own thread, where the CUPS library may hold a server name
  // from earlier. Passing null drops it, so CUPS_SERVER is read again; the call at the end keeps
  // this socket path from reaching later tests on the thread.
  cupsSetServer(nullptr);
  auto spooler = spooler::system_spooler({.request = 2s, .job_finish = 2s});
  auto listed = list_printers_command(*spooler);
  ASSERT_TRUE(listed);
  EXPECT_EQ(std::get<Json>(*listed), Json::array());
  auto printed = print_raw_command(*spooler, Arguments("print_raw", Json::parse(R"({"data":[1]})")));
  // The failed question about the default printer is reported as having no default, just as the
  // failed listing above becomes an empty array.
  ASSERT_FALSE(printed);
  EXPECT_EQ(printed.error(), "This computer has no default printer set.");
  cupsSetServer(nullptr);
}

TEST_F(PrinterCommands, ListsEveryPrinterWithLabelDefaultAndState) {
  // Till, Till2 and Tiller share a beginning, so a default matched by prefix would mark more than
  // one. Their comments cover the label rule: text is kept with its outer spaces, while an empty
  // or blank comment gives way to the queue's name.
  add("Till", "  Front desk  ");
  add("Till2", "");
  add("Tiller", "   ");
  add("Kitchen", "Kitchen printer");
  add("Paused", "Back office");
  add("Refusing");
  add("Away");
  ASSERT_TRUE(cups_->set_server_default("Till"));
  // Three different causes give two states: a stopped queue reads paused, while a queue that
  // rejects jobs and one with the offline-report reason both read offline.
  ASSERT_TRUE(cups_->stop_queue("Paused"));
  ASSERT_TRUE(cups_->reject_jobs("Refusing"));
  ASSERT_TRUE(cups_->set_reasons("Away", {"offline-report"}));

  // In CUPS's order (by name, regardless of case), keys in the page's order.
  const Json expected = Json::parse(R"([
    {"name":"Away","label":"Away","is_default":false,"state":"offline"},
    {"name":"Kitchen","label":"Kitchen printer","is_default":false,"state":"ready"},
    {"name":"Paused","label":"Back office","is_default":false,"state":"paused"},
    {"name":"Refusing","label":"Refusing","is_default":false,"state":"offline"},
    {"name":"Till","label":"  Front desk  ","is_default":true,"state":"ready"},
    {"name":"Till2","label":"Till2","is_default":false,"state":"ready"},
    {"name":"Tiller","label":"Tiller","is_default":false,"state":"ready"}])");
  EXPECT_EQ(list(), expected) << list().dump(1);
}

TEST_F(PrinterCommands, OutOfPaperReadsPausedAndTonerLowAloneUnknown) {
  add("Empty");
  add("Low");
  ASSERT_TRUE(cups_->set_reasons("Empty", {"media-empty-error"}));
  ASSERT_TRUE(cups_->set_reasons("Low", {"toner-low-warning"}));
  const Json printers = list();
  ASSERT_EQ(printers.size(), 2u);
  EXPECT_EQ(printers[0]["state"], "paused");
  EXPECT_EQ(printers[1]["state"], "unknown");
}

TEST_F(PrinterCommands, TheUsersOwnDefaultComesFirst) {
  add("Till");
  add("Kitchen");
  // Both defaults are set to different queues, so the result shows which one wins; with only one
  // set, either order of lookup would pass.
  ASSERT_TRUE(cups_->set_server_default("Till"));
  ASSERT_TRUE(cups_->set_user_default("Kitchen"));
  const Json printers = list();
  ASSERT_EQ(printers.size(), 2u);
  EXPECT_EQ(printers[0]["name"], "Kitchen");
  EXPECT_EQ(printers[0]["is_default"], true);
  EXPECT_EQ(printers[1]["is_default"], false);

  // Printing without a printer name must follow the same default as the list: Kitchen gets the
  // file and Till gets none.
  EXPECT_EQ(raw(R"({"data":[7]})"), "null");
  EXPECT_EQ(cups_->printed("Kitchen").size(), 1u);
  EXPECT_TRUE(cups_->printed("Till").empty());
}

TEST_F(PrinterCommands, ADefaultThatIsNotInstalledIsNoDefault) {
  add("Till");
  ASSERT_TRUE(cups_->set_user_default("Gone"));
  for (const auto& printer : list()) EXPECT_EQ(printer["is_default"], false);
  // The complaint is about the missing default, not about a printer called Gone, since the caller
  // never named one.
  EXPECT_EQ(raw(R"({"data":[7]})"), "This computer has no default printer set.");
  EXPECT_TRUE(jobs().empty());
}

TEST_F(PrinterCommands, AReceiptIsOneJobWithExactlyItsBytes) {
  add("Till");
  ASSERT_TRUE(cups_->set_server_default("Till"));
  // The numbers 27, 64 and 10 are ESC, @ and line feed, the same three bytes expected in the
  // queue's file below.
  EXPECT_EQ(raw(R"({"data":[27,64,10]})"), "null");

  const auto all = jobs();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].printer, "Till");
  EXPECT_EQ(all[0].name, "Zentavo receipt");
  EXPECT_EQ(all[0].state, job_completed);
  const auto files = cups_->printed("Till");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(test::read_file(files[0]), std::string("\x1b@\n", 3));
}

TEST_F(PrinterCommands, EveryByteValuePassesUnchanged) {
  add("Till");
  std::string all_bytes;
  Json data = Json::array();
  // Counting up and then down gives 512 bytes in which each value occurs twice with its neighbours
  // swapped. The way down puts 13 directly before 10, a CR LF pair that a line-ending conversion
  // would change, and the zero byte comes both first and last.
  for (int b = 0; b < 256; ++b) data.push_back(b), all_bytes.push_back(static_cast<char>(b));
  for (int b = 255; b >= 0; --b) data.push_back(b), all_bytes.push_back(static_cast<char>(b));
  Json arguments = {{"printer", "Till"}, {"data", data}, {"jobName", nullptr}};
  EXPECT_EQ(raw(arguments.dump().c_str()), "null");
  const auto files = cups_->printed("Till");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(test::read_file(files[0]), all_bytes);
  // The null jobName passed above counts as no name, so the standard receipt name is used.
  EXPECT_EQ(jobs().at(0).name, "Zentavo receipt");
}

TEST_F(PrinterCommands, AnEmptyJobNameStaysEmpty) {
  add("Till");
  // Unlike null or a missing jobName, an empty string is a name the caller chose and is not
  // replaced by the standard one.
  EXPECT_EQ(raw(R"({"printer":"Till","data":[65],"jobName":""})"), "null");
  const auto all = jobs();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].name, "");
  EXPECT_EQ(all[0].state, job_completed);
}

TEST_F(PrinterCommands, PrinterNamesAreTrimmedAndMatchedExactly) {
  add("Till");
  add("Kitchen");
  ASSERT_TRUE(cups_->set_server_default("Till"));

  EXPECT_EQ(raw(R"({"printer":"  Kitchen \t","data":[1,2],"jobName":"Order 12"})"), "null");
  ASSERT_EQ(cups_->printed("Kitchen").size(), 1u);
  EXPECT_EQ(jobs().back().name, "Order 12");
  // Only white space: the default printer.
  EXPECT_EQ(raw(R"({"printer":"   ","data":[3]})"), "null");
  EXPECT_EQ(cups_->printed("Till").size(), 1u);

  // The message quotes the name after trimming, which shows that the trimmed form is the one
  // looked up.
  EXPECT_EQ(raw(R"({"printer":"  Back office  ","data":[1]})"),
            "No printer called \"Back office\" is installed on this computer.");
  // Only the outer white space is forgiven: a different case or an extra character at the end
  // finds nothing, although Kitchen exists.
  EXPECT_EQ(raw(R"({"printer":"kitchen","data":[1]})"),
            "No printer called \"kitchen\" is installed on this computer.");
  EXPECT_EQ(raw(R"({"printer":"Kitchen2","data":[1]})"),
            "No printer called \"Kitchen2\" is installed on this computer.");
  // Two calls succeeded, one for Kitchen and one for the default; the three failed lookups left no
  // job behind.
  EXPECT_EQ(jobs().size(), 2u);
}

TEST_F(PrinterCommands, NothingToPrintComesBeforeAnyPrinterLookup) {
  add("Till");
  // Nowhere is not installed and no default is set, so either lookup would give another message if
  // it came before the check for empty data.
  EXPECT_EQ(raw(R"({"printer":"Nowhere","data":[]})"), "Nothing to print.");
  EXPECT_EQ(raw(R"({"data":[]})"), "Nothing to print.");
  EXPECT_TRUE(jobs().empty());
}

TEST_F(PrinterCommands, ArgumentsOfTheWrongTypeRunNothing) {
  add("Till");
  const std::string data_error =
      "The command print_raw needs the argument \"data\" as a list of whole numbers from 0 to 255.";
  // The bad values sit just outside the range on both sides (256 and -1) or have the wrong kind: a
  // fraction, text inside the list, text instead of a list, and no data at all. One message serves
  // them all.
  for (const char* bad : {R"({"printer":"Till","data":[256]})", R"({"printer":"Till","data":[-1]})",
                          R"({"printer":"Till","data":[1.5]})", R"({"printer":"Till","data":["1"]})",
                          R"({"printer":"Till","data":"abc"})", R"({"printer":"Till"})"})
    EXPECT_EQ(raw(bad), data_error) << bad;
  // The data is valid here, so the wrong jobName is the only thing left to complain about.
  EXPECT_EQ(raw(R"({"printer":"Till","data":[1],"jobName":3})"),
            "The command print_raw needs the argument \"jobName\" as text.");
  EXPECT_TRUE(jobs().empty());
}

TEST_F(PrinterCommands, PrintPdfNeverPrints) {
  add("Till");
  // With a default set and a printer named that exists, the refusal cannot come from a failed
  // lookup. The data spells %PDF, so it does not come from missing content either.
  ASSERT_TRUE(cups_->set_server_default("Till"));
  auto reply = print_pdf_command(
      Arguments("print_pdf", Json::parse(R"({"printer":"Till","data":[37,80,68,70]})")));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "Direct PDF printing is not available on this computer.");
  EXPECT_TRUE(jobs().empty());
}

// A job the server will not finish is a message, never success, and it is
// cancelled so it cannot come out of the printer later.
TEST_F(PrinterCommands, AFailingDeviceIsReported) {
  add("Broken", "", Device::Fails);
  const auto reply = raw(R"({"printer":"Broken","data":[1,2,3]})");
  // Only the start of the message is compared; what follows it is not fixed by this test.
  EXPECT_TRUE(reply.starts_with("The printer \"Broken\" could not print the job")) << reply;
  const auto all = jobs();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].state, job_canceled);
}

TEST_F(PrinterCommands, AStoppedQueueIsReported) {
  add("Paused");
  ASSERT_TRUE(cups_->stop_queue("Paused"));
  EXPECT_EQ(raw(R"({"printer":"Paused","data":[1]})"),
            "The printer \"Paused\" is stopped, so the job was cancelled.");
  // A stopped queue still accepts the job and holds it, so there is one job here and it must be
  // cancelled; otherwise it would print once the queue is started again.
  const auto all = jobs();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].state, job_canceled);
  EXPECT_TRUE(cups_->printed("Paused").empty());
}

TEST_F(PrinterCommands, AQueueThatRejectsJobsIsReported) {
  add("Refusing");
  ASSERT_TRUE(cups_->reject_jobs("Refusing"));
  const auto reply = raw(R"({"printer":"Refusing","data":[1]})");
  EXPECT_TRUE(reply.starts_with("Could not start a job on the printer \"Refusing\": ")) << reply;
  // The server refuses before a job exists, so there is nothing to cancel, in contrast to a
  // stopped queue, which leaves one cancelled job.
  EXPECT_TRUE(jobs().empty());
}

// A long job on a working printer is not cut off at the time limit.
TEST_F(PrinterCommands, AJobStillPrintingOnAWorkingPrinterIsHandedOver) {
  add("Slow", "", Device::Slow);
  // The one-second limit runs out while the slow device is still working, and the reply must be
  // success all the same.
  spooler_ = spooler::system_spooler({.request = 10s, .job_finish = 1s});
  EXPECT_EQ(raw(R"({"printer":"Slow","data":[1,2]})"), "null");
  // It goes on and finishes.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (cups_->printed("Slow").empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(50ms);
  // The loop above also ends at its deadline, so this check is what tells a finished print from a
  // wait that gave up.
  ASSERT_EQ(cups_->printed("Slow").size(), 1u);
  EXPECT_EQ(test::read_file(cups_->printed("Slow")[0]), std::string("\x01\x02", 2));
}

TEST_F(PrinterCommands, AJobThatNeverFinishesIsCancelledAfterTheLimit) {
  add("Hanging", "", Device::Hangs);
  // The limit given here reappears in the message as "2 seconds", so the two must be changed
  // together.
  spooler_ = spooler::system_spooler({.request = 10s, .job_finish = 2s});
  EXPECT_EQ(raw(R"({"printer":"Hanging","data":[1]})"),
            "The printer \"Hanging\" did not finish the job within 2 seconds, so it was cancelled.");
  const auto all = jobs();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].state, job_canceled);
}

// A server that keeps no job history forgets a receipt as soon as it has
// printed; the receipt has printed all the same.
TEST(PrinterCommandsWithoutHistory, AJobTheServerForgotAfterTakingItHasPrinted) {
  auto cups = PrivateCups::start({.keep_job_history = false});
  ASSERT_TRUE(cups) << cups.error();
  ASSERT_TRUE((*cups)->add_queue("Till"));
  auto spooler = spooler::system_spooler({.request = 10s, .job_finish = 20s});
  // Whether the server forgets a job before or after the command asks about it can differ from run
  // to run, so several receipts are sent. The file count must equal the receipt number each time,
  // which rules out both a lost and a repeated print.
  for (int receipt = 1; receipt <= 5; ++receipt) {
    commands::Outcome reply = fail("not run");
    std::thread([&] {
      reply = print_raw_command(*spooler, Arguments("print_raw", Json::parse(
                                                                 R"({"printer":"Till","data":[65,10]})")));
    }).join();
    ASSERT_TRUE(reply) << "receipt " << receipt << ": " << reply.error();
    EXPECT_EQ(std::get<Json>(*reply), nullptr);
    EXPECT_EQ((*cups)->printed("Till").size(), static_cast<std::size_t>(receipt));
  }
}

TEST_F(PrinterCommands, AVeryLongJobNameIsCutToWhatTheServerTakes) {
  add("Till");
  // 1 MB of name, with a two-byte letter across the server's limit.
  const std::string name = std::string(254, 'a') + "\xc3\xa9" + std::string(1'000'000, 'b');
  const Json arguments = {{"printer", "Till"}, {"data", {65}}, {"jobName", name}};
  EXPECT_EQ(raw(arguments.dump().c_str()), "null");
  const auto all = jobs();
  ASSERT_EQ(all.size(), 1u);
  // The name has 254 letters and then a letter of two bytes, which would end at byte 256. A cut at
  // 255 bytes would split that letter, so it is dropped whole and 254 bytes remain.
  EXPECT_EQ(all[0].name, std::string(254, 'a'));
  EXPECT_EQ(all[0].state, job_completed);
}

// A print server that takes connections and never answers (stopped, or
// stuck): what each connection sent is read and dropped. Counts the
// connections open at once.
class StalledServer {
 public:
  // The port is left at zero so that the kernel picks a free one, and getsockname reads it back
  // into the same structure. The thread starts last because serve uses listener_ at once.
  StalledServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener_, 128) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      ADD_FAILURE() << "no loopback listener";
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // serve sees the flag after at most about one 20 ms poll. The join must come before the closing
  // loop, because until then open_ belongs to the serving thread.
  ~StalledServer() {
    stop_ = true;
    thread_.join();
    for (int fd : open_) ::close(fd);
    ::close(listener_);
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  int most_at_once() const { return most_; }
  int accepted() const { return accepted_; }

 private:
  // Each round builds the poll list anew from the listener and open_, so connections added or
  // removed in one round are reflected in the next.
  void serve() {
    while (!stop_) {
      std::vector<pollfd> fds{{listener_, POLLIN, 0}};
      for (int fd : open_) fds.push_back({fd, POLLIN, 0});
      // A timeout and an interrupted poll are treated alike: go round again and look at stop_.
      if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
      // Entry 0 is the listener, so the connections start at 1.
      for (std::size_t i = 1; i < fds.size(); ++i) {
        if (fds[i].revents == 0) continue;
        char buffer[4096];
        // Zero means the client closed its end and a negative value is an error; both end the
        // connection. Any other data is dropped without a reply.
        if (::read(fds[i].fd, buffer, sizeof buffer) <= 0) {
          ::close(fds[i].fd);
          // Erasing is harmless to the loop because it walks fds, a separate copy of the
          // descriptors.
          open_.erase(std::find(open_.begin(), open_.end(), fds[i].fd));
        }
      }
      // New connections are taken after closed ones have been removed, so a client that closes and
      // reconnects within one round is not counted as two at once.
      if (fds[0].revents & POLLIN) {
        int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
          open_.push_back(fd);
          ++accepted_;
          // Only the serving thread writes most_, so reading it and then storing the larger value
          // loses no update. The atomic is there for the test thread, which reads it meanwhile.
          most_ = std::max<int>(most_, static_cast<int>(open_.size()));
        }
      }
    }
  }

  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::vector<int> open_;  // the serving thread's alone
  std::atomic<int> most_{0}, accepted_{0};
};

TEST(PrinterCommandsStalled, AServerThatDoesNotAnswerIsSaidSoNotAnEmptyList) {
  StalledServer server;
  test::ScopedEnv where("CUPS_SERVER", server.address().c_str());
  auto spooler = spooler::system_spooler({.request = 2s, .job_finish = 2s});
  // Both start as failures with a text no command gives, so a call that never stored its reply
  // would fail the message checks below.
  commands::Outcome listed = fail("not run"), printed = fail("not run");
  const auto start = std::chrono::steady_clock::now();
  std::thread([&] {
    // The CUPS library keeps its server name per thread, so it is cleared on the thread that makes
    // the calls.
    cupsSetServer(nullptr);
    listed = list_printers_command(*spooler);
    printed = print_raw_command(*spooler, Arguments("print_raw", Json::parse(R"({"data":[1]})")));
  }).join();
  // One bound for the whole call, however many requests it makes.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  // A server that is silent is an error even for the list, whereas a socket that does not exist
  // gives an empty list.
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error(), "The printing service did not answer.");
  ASSERT_FALSE(printed);
  EXPECT_EQ(printed.error(), "The printing service did not answer.");
}

// Runs `calls` calls of one command at once, each on a thread of its own as
// the worker pool would; the replies (a value's JSON or the failure's text)
// and when each came.
struct Burst {
  // Both vectors are indexed by call number, so replies[i] and took[i] describe the same call.
  std::vector<std::string> replies;
  std::vector<std::chrono::steady_clock::duration> took;
  long said(std::string_view text) const { return std::count(replies.begin(), replies.end(), text); }
};

Burst burst(const commands::Command& command, const Json& arguments, int calls) {
  // The vectors get their full size before any thread starts. Each thread then writes only its own
  // elements, with no lock and no reallocation under the others.
  Burst result{std::vector<std::string>(calls), std::vector<std::chrono::steady_clock::duration>(calls)};
  std::vector<std::thread> threads;
  // All calls are timed from this one moment, so a call's time includes the wait for its thread to
  // be started.
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < calls; ++i)
    threads.emplace_back([&, i] {
      cupsSetServer(nullptr);
      auto reply = command.run(Arguments(command.name, arguments));
      result.replies[i] = reply ? std::get<Json>(*reply).dump() : reply.error();
      result.took[i] = std::chrono::steady_clock::now() - start;
    });
  // The threads hold references to result and the parameters, so they must all end before the
  // function returns.
  for (auto& thread : threads) thread.join();
  return result;
}

TEST(PrinterCommandsStalled, ABurstOfReceiptsTakesOnlyAFewPlacesAndTheRestAreTurnedAway) {
  StalledServer server;
  test::ScopedEnv where("CUPS_SERVER", server.address().c_str());
  commands::CommandTable table;
  ASSERT_TRUE(add_printer_commands(table, spooler::system_spooler({.request = 1s, .job_finish = 1s})));
  const auto placed = spooler_calls_at_once + spooler_calls_waiting;
  // Eight calls more than there are places, so exactly eight must be turned away; the two counts
  // below add up to all calls.
  const int calls = static_cast<int>(placed) + 8;
  auto replies = burst(*table.find("print_raw"), Json::parse(R"({"printer":"Till","data":[1]})"), calls);
  // A few at a time reach the server; a bounded number wait their turn (and
  // are each bounded); the rest are answered at once instead of holding a
  // worker thread.
  EXPECT_LE(server.most_at_once(), static_cast<int>(spooler_calls_at_once));
  EXPECT_EQ(replies.said(spooler::messages::no_answer), static_cast<long>(placed));
  EXPECT_EQ(replies.said(spooler_busy), static_cast<long>(calls - placed));
  for (int i = 0; i < calls; ++i)
    if (replies.replies[i] == spooler_busy) {
      // One second is the limit of a single request, so a quicker answer shows the call was
      // refused without waiting for the silent server.
      EXPECT_LT(replies.took[i], 1s) << i;
    }
}

TEST(PrinterCommandsStalled, ListsAskedForTogetherShareTheirRequestsToTheServer) {
  StalledServer server;
  test::ScopedEnv where("CUPS_SERVER", server.address().c_str());
  commands::CommandTable table;
  ASSERT_TRUE(add_printer_commands(table, spooler::system_spooler({.request = 1s, .job_finish = 1s})));
  const commands::Command& list = *table.find("list_printers");
  auto alone = burst(list, Json::object(), 1);
  EXPECT_EQ(alone.said(spooler::messages::no_answer), 1);
  // One list may open several connections, so the cost of a single list is measured here instead
  // of being assumed.
  const int one_list = server.accepted();
  // Zero would mean the lone list never reached the server, and the comparison below would have no
  // meaningful unit.
  ASSERT_GT(one_list, 0);
  // Twenty frames asking at once cost at most two lists: the one running
  // when they asked may predate their question, so they share the next.
  const int calls = 20;
  auto together = burst(list, Json::object(), calls);
  EXPECT_EQ(together.said(spooler::messages::no_answer), calls);
  // If one list opened 3 connections, for instance, the twenty callers together may add at most 6,
  // not 60.
  EXPECT_LE(server.accepted() - one_list, 2 * one_list);
}

}  // namespace
}  // namespace zv::docrender

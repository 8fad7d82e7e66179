/*
 * Runs the demo engine as a child process and drives it over HTTP on the loopback address.
 * DemoEngine::start succeeds once the chosen port is listening; record_bill and bill_count then
 * make one http() call each and check the JSON before taking a number from it. BillWriter repeats
 * record_bill on its own task and keeps the results in a State shared by task and handle, so the
 * handle can be moved while bills come in. The engine has to outlive that task, and the bills are
 * handed over only after it is joined.
 */
#include "engine_bills.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <nlohmann/json.hpp>

#include "platform/fs/file.hpp"
#include "platform/fs/unique_fd.hpp"
#include "platform/net/loopback.hpp"
#include "platform/process/readiness.hpp"

namespace zv::test {

namespace {

using namespace std::chrono_literals;

// One request on a connection of its own (the engine answers one a
// connection), read to the end; the answer's JSON body.
Result<nlohmann::json> http(std::uint16_t port, const std::string& method,
                            const std::string& target, const std::string& body) {
  platform::UniqueFd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!sock) return fail("no socket");
  // Every wait is bounded: an engine that hangs fails the bill.
  timeval limit{.tv_sec = 30, .tv_usec = 0};
  ::setsockopt(sock.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(sock.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(sock.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    return fail("the engine does not take connections");
  const std::string host = "127.0.0.1:" + std::to_string(port);
  std::string request = method + " " + target + " HTTP/1.1\r\nHost: " + host +
                        "\r\nConnection: close\r\n";
  if (!body.empty())
    request += "Content-Type: application/json\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n";
  request += "\r\n" + body;
  if (auto sent = platform::write_all(sock, request); !sent) return fail(sent.error());
  // read_all returns at the end of the stream, which comes when the engine closes the connection;
  // hence the Connection: close above, and no length to read from the answer.
  auto answer = platform::read_all(sock);
  if (!answer) return fail(answer.error());
  const auto split = answer->find("\r\n\r\n");
  if (!answer->starts_with("HTTP/1.1 200") || split == std::string::npos)
    return fail("the engine answered: " + answer->substr(0, answer->find('\n')) +
                (split == std::string::npos ? "" : answer->substr(split + 4)));
  // The last argument turns exceptions off: bad text gives a discarded value instead.
  auto json = nlohmann::json::parse(answer->substr(split + 4), nullptr, false);
  if (json.is_discarded()) return fail("the engine's answer is not JSON");
  return json;
}

}  // namespace

Result<DemoEngine> DemoEngine::start(const std::filesystem::path& program,
                                     std::uint16_t database_port,
                                     const std::string& engine_password) {
  auto port = platform::free_local_port();
  if (!port) return fail(port.error());
  auto process = platform::ChildProcess::spawn({
      .program = program,
      .environment = {{"PORT", std::to_string(*port)},
                      {"ZENTAVO_APP_VERSION", "0.5.77"},
                      {"DB_HOST", "127.0.0.1"},
                      {"DB_PORT", std::to_string(database_port)},
                      {"DB_USER", "engine"},
                      {"DB_PASSWORD", engine_password},
                      {"DB_NAME", "zentavo"}},
      .end_with_parent = true,
  });
  if (!process) return fail(process.error());
  if (platform::wait_until_listening(*port, 30, *process) != platform::ReadyWait::Ready)
    return fail("the demo engine did not answer");
  return DemoEngine(std::move(*process), *port);
}

DemoEngine::~DemoEngine() {
  if (process_.id() <= 0) return;
  (void)process_.terminate();
  (void)process_.wait_for(5s);
}

Result<long long> DemoEngine::record_bill(const std::string& party,
                                          const std::string& amount) const {
  auto answer = http(port_, "POST", "/api/bills",
                     nlohmann::json{{"party", party}, {"amount", amount}}.dump());
  if (!answer) return fail(answer.error());
  // Indexing a mutable object with a missing key adds a null rather than throwing, so an answer
  // without a number fails the integer test and is shown in the message.
  if (!answer->value("ok", false) || !(*answer)["number"].is_number_integer())
    return fail("the engine did not take the bill: " + answer->dump());
  return (*answer)["number"].get<long long>();
}

Result<long long> DemoEngine::bill_count() const {
  auto answer = http(port_, "GET", "/api/bills/count", "");
  if (!answer) return fail(answer.error());
  if (!(*answer)["bills"].is_number_integer()) return fail("no count: " + answer->dump());
  return (*answer)["bills"].get<long long>();
}

struct BillWriter::State {
  std::atomic<long> recorded{0};
  // Written by the till's task only; read once it has been joined.
  std::vector<Bill> bills;
  std::string failure;
};

Result<BillWriter> BillWriter::start(const DemoEngine& engine, std::string party, long limit) {
  auto state = std::make_shared<State>();
  // The task holds the engine by reference but the state by shared pointer: the engine must stay
  // in place until the task has ended.
  auto task = Task::start("bill writer", [state, &engine, party, limit](std::stop_token stop) {
    // A negative limit never ends the loop and 0 records nothing; with 3 it runs at sizes 0, 1 and
    // 2. A stop request is seen only between bills, so one in flight is finished first.
    while (!stop.stop_requested() && (limit < 0 || long(state->bills.size()) < limit)) {
      Bill bill{.asked = BillClock::now()};
      auto number = engine.record_bill(party, "40.00");
      if (!number) {
        state->failure = number.error();
        return;
      }
      bill.acknowledged = BillClock::now();
      bill.number = *number;
      state->bills.push_back(bill);
      state->recorded.store(long(state->bills.size()));
    }
  });
  if (!task) return fail(task.error());
  return BillWriter(std::move(state), std::move(*task));
}

// On a timeout the till may still be writing, so neither the bills nor the failure is touched.
// Otherwise both are moved out, and a second call finds no bills.
BillWriter::Outcome BillWriter::finish() {
  if (task_.joinable() && !task_.stop_and_join(60s))
    return {{}, "the till did not stop"};
  return {std::move(state_->bills), std::move(state_->failure)};
}

// Past the deadline the till is asked to stop, so the outcome can hold fewer than `limit` bills
// with an empty failure. A till without a limit uses up the whole deadline unless a bill fails.
BillWriter::Outcome BillWriter::finish_when_done(std::chrono::milliseconds deadline) {
  if (task_.joinable() && !task_.join_for(deadline)) return finish();
  return finish();
}

long BillWriter::recorded() const { return state_->recorded.load(); }

}  // namespace zv::test

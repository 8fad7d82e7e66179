#include "tally/connector_runner.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/fs/file.hpp"

namespace zv::tally {

Result<platform::ChildProcess> start_connector(
    const ConnectorCommand& command, std::vector<std::string> arguments, platform::Input input,
    bool pipe_output, std::vector<std::pair<std::string, std::string>> environment) {
  platform::SpawnOptions options;
  options.program = command.program;
  options.arguments = std::move(arguments);
  options.environment = std::move(environment);
  options.stdin_from = input;
  options.stdout_to = pipe_output ? platform::Output::pipe() : platform::Output::null();
  options.stderr_to = pipe_output ? platform::Output::pipe() : platform::Output::null();
  options.no_console_window = true;
  return platform::ChildProcess::spawn(options);
}

ReadSome read_from(const platform::UniqueFd& fd) {
  return [&fd](std::span<char> buffer) { return platform::read_some(fd, buffer); };
}

namespace {

// Both streams of a listing run, each read to its end on a thread of its own.
// The threads own their ends of the pipes and this state, so the caller can
// stop waiting for them (a program the connector started may keep a pipe open
// after the connector itself has gone).
struct Capture {
  std::mutex mutex;  // guards everything below; held only to store or read
  std::condition_variable done;
  ListingOutput output;
  int finished = 0;
};

void capture(std::shared_ptr<Capture> state, platform::UniqueFd fd, std::string ListingOutput::*into) {
  std::string text = fd ? read_up_to(read_from(fd), std::string::npos) : std::string();
  fd.reset();
  std::lock_guard lock(state->mutex);
  state->output.*into = std::move(text);
  ++state->finished;
  state->done.notify_all();
}

}  // namespace

Result<ListingOutput> run_listing(const ConnectorCommand& command, std::uint16_t port,
                                  std::chrono::milliseconds limit) {
  auto child = start_connector(command, listing_arguments(command, port), platform::Input::Null,
                               /*pipe_output=*/true);
  if (!child) return fail(child.error());

  auto state = std::make_shared<Capture>();
  std::thread(capture, state, child->take_stdout(), &ListingOutput::output).detach();
  std::thread(capture, state, child->take_stderr(), &ListingOutput::errors).detach();

  auto both_read = [&] { return state->finished == 2; };
  std::unique_lock lock(state->mutex);
  if (!state->done.wait_for(lock, limit, both_read)) {
    lock.unlock();
    (void)child->terminate();
    lock.lock();
    // Its output ends with it; a moment for the readers to take the rest.
    state->done.wait_for(lock, std::chrono::seconds(2), both_read);
  }
  ListingOutput captured = state->output;
  lock.unlock();
  // The connector normally ends with its output; one that stays on its own
  // is ended after a moment. Its exit status means nothing here.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!child->try_wait().value_or(std::nullopt) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!child->try_wait().value_or(std::nullopt)) (void)child->terminate();
  (void)child->wait();
  return captured;
}

}  // namespace zv::tally

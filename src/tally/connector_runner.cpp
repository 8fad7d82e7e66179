#include "tally/connector_runner.hpp"

#include <memory>

#include "common/guarded.hpp"
#include "common/task.hpp"
#include "platform/fs/file.hpp"
#include "platform/process/stop_wait.hpp"

namespace zv::tally {

namespace {

// A wait with no event in sight still ends now and then, so that no wait is
// without a bound; the reader then simply waits again.
constexpr auto longest_wait = std::chrono::hours(1);

// How long a connector that was terminated, or whose output has ended, may
// take to be gone; past it the process is left to the platform's reaper.
constexpr auto end_after_kill = std::chrono::seconds(5);

}  // namespace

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
  options.own_process_group = true;
  return platform::ChildProcess::spawn(options);
}

ReadSome read_from(const platform::UniqueFd& fd, std::stop_token token) {
  auto wake = std::make_shared<platform::StopWake>(std::move(token));
  return [&fd, wake](std::span<char> buffer) -> Result<std::size_t> {
    for (;;) {
      auto ready = platform::wait_readable({fd.get()}, *wake, longest_wait);
      if (!ready) return fail(ready.error());
      if (ready->end == platform::WaitEnd::Stopped) return 0;
      if (ready->end == platform::WaitEnd::Ready) return platform::read_some(fd, buffer);
    }
  };
}

std::optional<platform::ExitStatus> end_of(platform::ChildProcess& process,
                                           std::chrono::milliseconds grace,
                                           const std::stop_token& stop) {
  if (auto status = process.wait_for(grace, stop); status && *status) return **status;
  (void)process.terminate();
  // After a forced termination the end is a matter of moments; a stop
  // request does not cut this wait short, or the code would be lost.
  if (auto status = process.wait_for(end_after_kill); status && *status) return **status;
  return std::nullopt;
}

Result<ListingOutput> run_listing(const ConnectorCommand& command, std::uint16_t port,
                                  std::chrono::milliseconds limit, std::stop_token stop) {
  auto child = start_connector(command, listing_arguments(command, port), platform::Input::Null,
                               /*pipe_output=*/true);
  if (!child) return fail(child.error());

  // Each stream is read on a task of its own. A stop request ends a read at
  // once, and what was read until then still counts: an ended listing keeps
  // what the connector wrote.
  auto captured = std::make_shared<Guarded<ListingOutput>>();
  auto output_task = Task::start(
      "Tally listing output", [captured, fd = std::make_shared<platform::UniqueFd>(child->take_stdout())](
                                  std::stop_token token) {
        LineReader lines(read_from(*fd, token), /*require_utf8=*/false);
        bool found = false;
        while (auto line = lines.next()) {
          if (found) continue;  // read on, so the connector never blocks on a full pipe
          if (auto listing = listing_line(*line)) {
            captured->with([&](ListingOutput& out) { out.listing = std::move(*listing); });
            found = true;
          }
        }
      });
  auto errors_task = Task::start(
      "Tally listing errors", [captured, fd = std::make_shared<platform::UniqueFd>(child->take_stderr())](
                                  std::stop_token token) {
        std::string kept = read_tail(read_from(*fd, token), listing_error_limit);
        captured->with([&](ListingOutput& out) { out.errors = std::move(kept); });
      });
  if (!output_task || !errors_task) {
    (void)child->terminate();
    (void)end_of(*child, std::chrono::milliseconds(0), {});
    return fail(!output_task ? output_task.error() : errors_task.error());
  }

  // Both streams end when the connector (and all it started) has gone.
  const auto until = std::chrono::steady_clock::now() + limit;
  const auto left = [&] {
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()));
  };
  std::optional<std::stop_callback<std::function<void()>>> on_stop;
  if (stop.stop_possible())
    on_stop.emplace(stop, [&] {
      output_task->request_stop();
      errors_task->request_stop();
    });
  const bool read_all = output_task->join_for(left()) && errors_task->join_for(left());
  on_stop.reset();
  if (!read_all) {
    (void)child->terminate();
    // Its output ends with it; a moment for the readers to take the rest.
    (void)output_task->join_for(std::chrono::milliseconds(500));
    (void)errors_task->join_for(std::chrono::milliseconds(100));
  }
  // Readers still held by a program that outlived the connector stop here.
  (void)output_task->stop_and_join(std::chrono::seconds(2));
  (void)errors_task->stop_and_join(std::chrono::seconds(2));
  // The connector normally ends with its output; one that stays on its own
  // is ended after a moment. Its exit status means nothing here.
  (void)end_of(*child, std::chrono::seconds(2), stop);
  return captured->with([](ListingOutput& out) { return std::move(out); });
}

}  // namespace zv::tally

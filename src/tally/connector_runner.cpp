#include "tally/connector_runner.hpp"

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

Result<ListingOutput> run_listing(const ConnectorCommand& command, std::uint16_t port) {
  auto child = start_connector(command, listing_arguments(command, port), platform::Input::Null,
                               /*pipe_output=*/true);
  if (!child) return fail(child.error());
  platform::UniqueFd output = child->take_stdout();
  platform::UniqueFd errors = child->take_stderr();

  ListingOutput captured;
  // Standard error on a thread of its own, so a connector that fills one
  // pipe while the shell waits on the other cannot stall.
  std::thread error_reader([&] {
    if (errors) captured.errors = read_up_to(read_from(errors), std::string::npos);
    errors.reset();
  });
  if (output) captured.output = read_up_to(read_from(output), std::string::npos);
  output.reset();
  error_reader.join();
  (void)child->wait();  // the status means nothing here
  return captured;
}

}  // namespace zv::tally

#include "common/task.hpp"
#include "platform/fs/file.hpp"
#include "platform/process/child_process.hpp"
#include "tally/connector_rules.hpp"
#include "tally/connector_runner.hpp"
#include "tally/import.hpp"
#include "tally/output_lines.hpp"

namespace zv::tally {

namespace {

// At the program's exit the connector was terminated just before: a moment
// for its exit code.
constexpr auto code_after_stop = std::chrono::seconds(1);
// A wait with no event in sight still ends now and then; it is then resumed.
constexpr auto longest_wait = std::chrono::hours(1);

// Sends and forgets: a message the page can no longer take is dropped.
void send(commands::Channel& channel, const commands::Json& message) { (void)channel.send(message); }

// The connector's exit code once it has ended by itself; a stop request (the
// program's exit, which has terminated it) leaves only a moment.
commands::Json exit_code(platform::ChildProcess& process, const std::stop_token& stop) {
  std::optional<platform::ExitStatus> status;
  while (!status && !stop.stop_requested()) {
    auto waited = process.wait_for(longest_wait, stop);
    if (!waited) break;
    status = *waited;
  }
  if (!status) {
    if (auto waited = process.wait_for(code_after_stop); waited && *waited) status = **waited;
  }
  if (status && status->code) return *status->code;
  return nullptr;
}

struct Streams {
  std::shared_ptr<platform::UniqueFd> output;
  std::shared_ptr<platform::UniqueFd> errors;
};

// The output reader: every line to the page, then, once the connector's
// output has ended, its exit code and error text in the exit event. It
// owns the error collector, which ends with the stream or with this task.
void read_output(Import& import, Streams streams, std::stop_token cancelled,
                 const std::shared_ptr<commands::Channel>& channel, const std::stop_token& stop) {
  auto error_text = std::make_shared<std::string>();
  auto collector = Task::start("Tally import errors", [errors = streams.errors, error_text, stop](std::stop_token) {
    // The reader's own stop ends this read: the reader waits for it below.
    *error_text = collect_import_errors(read_from(*errors, stop));
    errors->reset();  // a connector still writing gets an error, not a full pipe
  });
  if (!collector) streams.errors->reset();

  {
    LineReader lines(read_from(*streams.output, stop), /*require_utf8=*/true);
    // A JSON line goes on as the connector wrote it (checked, not read and
    // written again); any other line as a log event.
    while (auto raw = lines.next()) {
      const std::string_view line = trim_white_space(*raw);
      if (line.empty()) continue;
      if (is_json_line(line))
        (void)channel->send_text(line);
      else
        send(*channel, log_event(line));
    }
  }
  streams.output->reset();  // a connector still writing gets an error, not a full pipe

  // From here a new import may start.
  auto process = import.running.with([](Import::Running& running) { return std::move(running.child); });
  const commands::Json code = process ? exit_code(*process, stop) : commands::Json(nullptr);
  std::string text;
  if (collector) {
    while (!collector->join_for(longest_wait)) {
    }
    text = std::move(*error_text);
  }
  send(*channel, commands::Json{{"event", "exit"},
                                {"code", code},
                                {"cancelled", cancelled.stop_requested()},
                                {"stderr", tail_text(text)}});
}

}  // namespace

Status start_import(const std::shared_ptr<Import>& import, const ConnectorCommand& command,
                    ImportRequest request) {
  auto input = std::make_shared<platform::UniqueFd>();
  Streams streams{std::make_shared<platform::UniqueFd>(), std::make_shared<platform::UniqueFd>()};
  std::stop_token cancelled;
  // The connector gets the address as the rule read it (checked before).
  const std::string server = connector_server_address(request.server).value_or(std::string());
  {
    auto running = import->running.lock();
    if (running->child) return fail("An import from Tally is already running.");
    auto started = start_connector(
        command, import_arguments(command, request.code, server, request.port, request.history),
        platform::Input::Pipe, /*pipe_output=*/true);
    if (!started) return fail("Could not start reading Tally: " + started.error());
    *input = started->take_stdin();
    *streams.output = started->take_stdout();
    *streams.errors = started->take_stderr();
    if (!*input || !*streams.output || !*streams.errors) {
      // Released unwaited: the process is reaped in the background once it ends.
      (void)started->terminate();
      return fail("Could not start reading Tally.");
    }
    running->cancel = std::stop_source();
    cancelled = running->cancel.get_token();
    running->child = std::make_unique<platform::ChildProcess>(std::move(*started));
  }

  // The output reader, which also takes the exit code and error text. The
  // group that runs it is the Import's, which outlives it: a plain pointer.
  Import* owner = import.get();
  auto reading = import->tasks.start(
      "Tally import", [owner, streams, cancelled, channel = std::move(request.channel)](std::stop_token stop) {
        read_output(*owner, streams, cancelled, channel, stop);
      });
  if (!reading) {
    auto process = import->running.with([](Import::Running& running) { return std::move(running.child); });
    if (process) (void)process->terminate();
    return fail("Could not start reading Tally: " + reading.error());
  }
  // The input writer: a failed write leaves the connector a short map. It
  // ends when the connector has read the map or has gone.
  (void)import->tasks.start("Tally import map", [input, text = map_text(request.map)](std::stop_token) {
    (void)platform::write_all(*input, text);
    input->reset();
  });
  return {};
}

}  // namespace zv::tally

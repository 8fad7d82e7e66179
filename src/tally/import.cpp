#include "tally/import.hpp"

#include <future>
#include <thread>

#include "platform/fs/file.hpp"
#include "platform/process/child_process.hpp"
#include "tally/connector_runner.hpp"
#include "tally/output_lines.hpp"

namespace zv::tally {

Import::Import() = default;
Import::~Import() = default;

namespace {

bool valid_pairing_code(std::string_view code) {
  if (code.empty() || code.size() > 20) return false;
  // A code is never taken for one of the connector's own options.
  if (code.front() == '-') return false;
  for (char c : code) {
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    const bool digit = c >= '0' && c <= '9';
    if (!letter && !digit && c != '-') return false;
  }
  return true;
}

// Sends and forgets: a message the page can no longer take is dropped.
void send(commands::Channel& channel, const commands::Json& message) { (void)channel.send(message); }

// The output reader: every line to the page, then, once the connector's
// output has ended, its exit code and error text in the exit event.
void read_output(std::shared_ptr<Import> import, platform::UniqueFd output,
                 std::future<std::string> errors, std::shared_ptr<commands::Channel> channel) {
  {
    LineReader lines(read_from(output), /*require_utf8=*/true);
    while (auto line = lines.next()) {
      if (auto message = line_message(Mode::Import, *line)) send(*channel, *message);
    }
  }
  output.reset();  // a connector still writing gets an error, not a full pipe

  std::unique_ptr<platform::ChildProcess> process;
  bool cancelled = false;
  {
    std::lock_guard lock(import->mutex);
    process = std::move(import->child);
    // Read now: once the lock is released the next import may start and
    // set it back to false before this one's exit event is sent.
    cancelled = import->cancelled.load();
  }
  // From here a new import may start.
  commands::Json code = nullptr;
  if (process) {
    if (auto status = process->wait(); status && status->code) code = *status->code;
  }
  std::string error_text = errors.valid() ? errors.get() : std::string();
  send(*channel, commands::Json{{"event", "exit"},
                                {"code", code},
                                {"cancelled", cancelled},
                                {"stderr", tail_text(error_text)}});
}

}  // namespace

Status check_import_request(const ImportRequest& request) {
  if (!valid_pairing_code(request.code)) return fail("That pairing code is not valid.");
  if (!request.map.is_object()) return fail("No company was chosen.");
  if (!is_allowed_server(request.server))
    return fail("Zentavo's address is not one this app sends books to.");
  return {};
}

std::string map_text(const commands::Json& map) {
  // nlohmann::json keeps object members in a std::map: ascending byte order.
  const nlohmann::json sorted = nlohmann::json::parse(map.dump(), nullptr, false);
  return sorted.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Status start_import(const std::shared_ptr<Import>& import, const ConnectorCommand& command,
                    ImportRequest request) {
  platform::UniqueFd input, output, errors;
  {
    std::lock_guard lock(import->mutex);
    if (import->child) return fail("An import from Tally is already running.");
    // The connector gets the address as the rule read it (checked before).
    const std::string server = connector_server_address(request.server).value_or(std::string());
    auto started = start_connector(
        command, import_arguments(command, request.code, server, request.port, request.history),
        platform::Input::Pipe, /*pipe_output=*/true);
    if (!started) return fail("Could not start reading Tally: " + started.error());
    input = started->take_stdin();
    output = started->take_stdout();
    errors = started->take_stderr();
    if (!input || !output || !errors) {
      // Released unwaited: the process is reaped in the background once it ends.
      (void)started->terminate();
      return fail("Could not start reading Tally.");
    }
    import->cancelled = false;
    import->child = std::make_unique<platform::ChildProcess>(std::move(*started));
  }

  // The input writer: nobody waits for it; a failed write leaves the
  // connector a short map.
  std::thread([input = std::move(input), text = map_text(request.map)] {
    (void)platform::write_all(input, text);
  }).detach();

  // The error collector hands its text to the output reader.
  std::packaged_task<std::string()> collect([errors = std::move(errors)]() mutable {
    std::string text = collect_import_errors(read_from(errors));
    errors.reset();
    return text;
  });
  std::future<std::string> error_text = collect.get_future();
  std::thread(std::move(collect)).detach();

  std::thread(read_output, import, std::move(output), std::move(error_text),
              std::move(request.channel))
      .detach();
  return {};
}

bool cancel_import(Import& import) {
  std::lock_guard lock(import.mutex);
  if (!import.child) return false;
  import.cancelled = true;
  (void)import.child->terminate();
  return true;
}

}  // namespace zv::tally

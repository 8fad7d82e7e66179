#pragma once
// The Tally import: one import connector at a time, its output streamed to
// the page's channel, ended by one exit event; the page may cancel it.

#include <chrono>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>

#include "commands/arguments.hpp"
#include "common/guarded.hpp"
#include "common/result.hpp"
#include "common/task_group.hpp"
#include "tally/connector_rules.hpp"

namespace zv::platform {
class ChildProcess;
}

namespace zv::tally {

// Shared by the commands, the import's threads and the shell's exit. It owns
// every import's threads.
class Import {
 public:
  Import();
  // Stops as stop_and_join does, with a short deadline.
  ~Import();
  Import(const Import&) = delete;
  Import& operator=(const Import&) = delete;

  // The shell's exit: the running import is cancelled, every thread of
  // every import is asked to stop and joined within the deadline, and no
  // import starts from then on. The failure names the threads that did not
  // stop in time.
  [[nodiscard]] Status stop_and_join(std::chrono::milliseconds deadline);

  // The running import. The lock is held across a connector's start, so two
  // starts cannot both find no import running; never while a stream is read
  // or a process is waited for.
  struct Running {
    // The running import connector; taken out by the output reader when the
    // connector's output ends.
    std::unique_ptr<platform::ChildProcess> child;
    // Requested when this import is cancelled. Each import has its own, so
    // the exit event of an earlier import says what happened to it alone.
    std::stop_source cancel;
  };
  Guarded<Running> running;
  // The input writer and output reader of every import (each reader owns
  // its error collector).
  TaskGroup tasks;
};

struct ImportRequest {
  std::string code;
  commands::Json map;
  std::string server;
  std::uint16_t port = default_tally_port;
  bool history = false;
  std::shared_ptr<commands::Channel> channel;
};

// The checks of an import request, in this order: the pairing code, the map,
// the server. Each failure is the owner's message.
Status check_import_request(const ImportRequest& request);

// The map as the connector reads it: compact JSON, object members in
// ascending byte order of their keys, no line end.
std::string map_text(const commands::Json& map);

// Starts the import connector and its three threads (input writer, error
// collector, output reader) and returns at once. The request must have
// passed check_import_request.
Status start_import(const std::shared_ptr<Import>& import, const ConnectorCommand& command,
                    ImportRequest request);

// Terminates the running import connector: true when there was one. Its
// remaining output and then the exit event still reach the page.
bool cancel_import(Import& import);

}  // namespace zv::tally

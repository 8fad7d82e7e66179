#pragma once
// The Tally import: one import connector at a time, its output streamed to
// the page's channel, ended by one exit event; the page may cancel it.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "commands/arguments.hpp"
#include "common/result.hpp"
#include "tally/connector_rules.hpp"

namespace zv::platform {
class ChildProcess;
}

namespace zv::tally {

// Shared by the commands, the import's threads and the shell's exit.
class Import {
 public:
  Import();
  ~Import();
  Import(const Import&) = delete;
  Import& operator=(const Import&) = delete;

  // Guards child only. Held across a connector's start, so two starts cannot
  // both find no import running; never held while a stream is read or a
  // process is waited for.
  std::mutex mutex;
  // The running import connector; taken out by the output reader when the
  // connector's output ends.
  std::unique_ptr<platform::ChildProcess> child;
  // Written under the lock; the output reader reads it when it takes the
  // process out, before the next import can set it back to false.
  std::atomic<bool> cancelled{false};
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

/*
 * Locates the connector, probes the port, then runs a listing, and stops at the first step that
 * fails with a reply naming the reason. The cheap probe comes before the run, so a closed port
 * never costs a process start.
 */
#include "tally/detect.hpp"

#include <chrono>

#include "platform/net/loopback.hpp"
#include "tally/connector_runner.hpp"
#include "tally/output_lines.hpp"

namespace zv::tally {

namespace {
commands::Json not_ok(std::string_view reason, std::uint16_t port) {
  return commands::Json{{"ok", false}, {"reason", reason}, {"port", port}};
}
}  // namespace

commands::Json detect_tally(const LocateConnector& locate, std::uint16_t port) {
  auto command = locate();
  if (!command) {
    auto reply = not_ok("unavailable", port);
    reply["message"] = command.error();
    return reply;
  }
  // Nothing is sent: the connection only shows that something listens.
  if (!platform::connect_loopback(port, std::chrono::milliseconds(1500)))
    return not_ok("tally-not-running", port);

  auto ran = run_listing(*command, port);
  if (!ran) {
    auto reply = not_ok("connector-failed", port);
    reply["message"] = ran.error();
    return reply;
  }
  // A listing object is passed on unchanged, even if error text was also written; that text is
  // used only without one.
  if (ran->listing) return std::move(*ran->listing);
  auto reply = not_ok("connector-failed", port);
  reply["message"] = tail_text(ran->errors);
  return reply;
}

}  // namespace zv::tally

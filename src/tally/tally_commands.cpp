/*
 * Reads each Tally command's arguments, passes the work on to the detection and import code, and
 * answers with a value or an error text. The handlers put in the command table share one constant
 * set of services, so starting and cancelling act on the same import object. Detection and the
 * import's start run in the background, while cancelling runs on the main thread.
 */
#include "tally/tally_commands.hpp"

namespace zv::tally {

commands::Outcome tally_detect(const TallyServices& services, const commands::Arguments& arguments) {
  auto port = arguments.optional_port("port");
  if (!port) return fail(port.error());
  return detect_tally(services.locate, port->value_or(default_tally_port));
}

// The first argument that cannot be read ends the command, and the connector is looked for only
// after the whole request has passed its check, so bad input never costs a search or a started
// process.
commands::Outcome tally_import(const TallyServices& services, const commands::Arguments& arguments) {
  auto channel = arguments.channel("onEvent");
  if (!channel) return fail(channel.error());
  auto code = arguments.text("code");
  if (!code) return fail(code.error());
  auto map = arguments.value("map");
  if (!map) return fail(map.error());
  auto server = arguments.text("server");
  if (!server) return fail(server.error());
  // The result holds an optional: an error ends the command, while an empty optional becomes the
  // default port further down.
  auto port = arguments.optional_port("port");
  if (!port) return fail(port.error());
  auto history = arguments.optional_boolean("history");
  if (!history) return fail(history.error());

  ImportRequest request{
      .code = std::move(*code),
      .map = **map,  // small; written to the connector as it stands
      .server = std::move(*server),
      .port = port->value_or(default_tally_port),
      .history = history->value_or(false),
      .channel = std::move(*channel),
  };
  if (auto checked = check_import_request(request); !checked) return fail(checked.error());
  auto command = services.locate();
  if (!command) return fail(command.error());
  if (auto started = start_import(services.import, *command, std::move(request)); !started)
    return fail(started.error());
  return commands::Json(nullptr);
}

commands::Outcome tally_import_cancel(const TallyServices& services) {
  return commands::Json(cancel_import(*services.import));
}

Status add_tally_commands(commands::CommandTable& table, TallyServices services) {
  using commands::Runs;
  // Every handler keeps its own copy of this pointer, so the services live as long as a handler
  // that uses them.
  auto shared = std::make_shared<const TallyServices>(std::move(services));
  // Detection and the import's start look for the connector, which may hash
  // the whole engine program, and start a child: never on the main thread.
  if (auto added = table.add({"tally_detect", Runs::Background,
                              [shared](const commands::Arguments& a) { return tally_detect(*shared, a); }});
      !added)
    return added;
  if (auto added = table.add({"tally_import", Runs::Background,
                              [shared](const commands::Arguments& a) { return tally_import(*shared, a); }});
      !added)
    return added;
  return table.add({"tally_import_cancel", Runs::MainThread,
                    [shared](const commands::Arguments&) { return tally_import_cancel(*shared); }});
}

}  // namespace zv::tally

#include "main/commands/mode_commands.hpp"

#include <memory>

#include "main/commands/run_mode.hpp"

namespace zv::app {

using commands::Arguments;
using commands::CommandTable;
using commands::Json;
using commands::Outcome;
using commands::Runs;

Outcome desktop_mode(const ModeServices& services) {
  auto app_data = services.app_data_dir();
  if (!app_data) return fail(app_data.error());
  auto mode = read_run_mode(services.zentavo_local(), *app_data);
  Json reply = Json::object();
  // With no override and no usable mode file this is null, so the page can tell "not chosen yet"
  // from "cloud".
  reply["mode"] = mode ? Json(std::string(to_string(*mode))) : Json(nullptr);
  reply["localAvailable"] = services.local_available();
  return reply;
}

Outcome choose_mode(const ModeServices& services, const Arguments& arguments) {
  // Looked at in place: a page may send a long word, which comes back only
  // in the message.
  auto word = arguments.text_view("mode");
  if (!word) return fail(word.error());
  if (*word == "local" && !services.local_available())
    return fail("This copy of Zentavo cannot keep books on this computer.");
  auto app_data = services.app_data_dir();
  if (!app_data) return fail(app_data.error());
  auto mode = parse_run_mode(*word);
  if (!mode) {
    std::string message;  // made once at its full size
    message.reserve(13 + word->size());
    message.append("unknown mode ").append(*word);
    return fail(std::move(message));
  }
  if (auto written = write_run_mode(*app_data, *mode); !written) return fail(written.error());
  services.restart();
  return Json(nullptr);
}

Status add_mode_commands(CommandTable& table, ModeServices services) {
  auto shared = std::make_shared<const ModeServices>(std::move(services));
  if (auto added = table.add({"desktop_mode", Runs::MainThread,
                              [shared](const Arguments&) { return desktop_mode(*shared); }});
      !added)
    return added;
  return table.add({"choose_mode", Runs::Background, [shared](const Arguments& arguments) {
                      return choose_mode(*shared, arguments);
                    }});
}

}  // namespace zv::app

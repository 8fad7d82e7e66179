/*
 * Builds the commands that let a page read the application's identity, read and change its window,
 * and open things outside it. Each body is wrapped by on_main, which binds it to the shared
 * services and the main thread. Results become outcomes through window_field for state and done
 * for actions. The two commands that take text check it before the services see it.
 */
#include "main/commands/shell_commands.hpp"

#include <system_error>

#include "common/url/url.hpp"

namespace zv::app {

using commands::Arguments;
using commands::Command;
using commands::CommandTable;
using commands::Json;
using commands::Outcome;
using commands::Runs;

bool openable_address(std::string_view address) {
  auto parsed = url::parse(address);
  if (!parsed) return false;
  const auto& scheme = parsed->scheme();
  return scheme == "mailto" || scheme == "tel" || scheme == "http" || scheme == "https";
}

namespace {

using Services = std::shared_ptr<ShellServices>;

// The stored lambda holds its own share of the services, so they live as long as the command does.
// Bodies get them by reference and need no captures.
Command on_main(std::string name, std::function<Outcome(ShellServices&, const Arguments&)> body,
                Services services) {
  return {std::move(name), Runs::MainThread,
          [body = std::move(body), services](const Arguments& arguments) {
            return body(*services, arguments);
          }};
}

// An action has nothing to report, so success becomes null and only a failure carries text.
Outcome done(Status status) {
  if (!status) return fail(status.error());
  return Json(nullptr);
}

// Asks for the window state anew on each call. When that fails, field is never run and the error
// goes to the page.
template <class Field>
Outcome window_field(ShellServices& services, Field field) {
  auto state = services.main_window();
  if (!state) return fail(state.error());
  return field(*state);
}

}  // namespace

Status add_shell_commands(CommandTable& table, Services services) {
  std::vector<Command> commands;
  commands.push_back(on_main("app_name", [](ShellServices& s, const Arguments&) -> Outcome {
    return Json(s.product_name());
  }, services));
  commands.push_back(on_main("app_version", [](ShellServices& s, const Arguments&) -> Outcome {
    return Json(s.version());
  }, services));
  commands.push_back(on_main("app_identifier", [](ShellServices& s, const Arguments&) -> Outcome {
    return Json(s.identifier());
  }, services));
  commands.push_back(on_main("window_title", [](ShellServices& s, const Arguments&) {
    return window_field(s, [](const MainWindowState& w) { return Json(w.title); });
  }, services));
  commands.push_back(on_main("window_size", [](ShellServices& s, const Arguments&) {
    // Both numbers come from one state reading, so they belong to the same moment.
    return window_field(s, [](const MainWindowState& w) {
      Json size = Json::object();
      size["width"] = w.width;
      size["height"] = w.height;
      return size;
    });
  }, services));
  commands.push_back(on_main("window_position", [](ShellServices& s, const Arguments&) {
    return window_field(s, [](const MainWindowState& w) {
      Json position = Json::object();
      position["x"] = w.x;
      position["y"] = w.y;
      return position;
    });
  }, services));
  commands.push_back(on_main("window_is_maximized", [](ShellServices& s, const Arguments&) {
    return window_field(s, [](const MainWindowState& w) { return Json(w.maximized); });
  }, services));
  commands.push_back(on_main("window_is_minimized", [](ShellServices& s, const Arguments&) {
    return window_field(s, [](const MainWindowState& w) { return Json(w.minimized); });
  }, services));
  commands.push_back(on_main("window_is_fullscreen", [](ShellServices& s, const Arguments&) {
    return window_field(s, [](const MainWindowState& w) { return Json(w.fullscreen); });
  }, services));
  commands.push_back(on_main("window_is_focused", [](ShellServices& s, const Arguments&) {
    return window_field(s, [](const MainWindowState& w) { return Json(w.focused); });
  }, services));
  commands.push_back(on_main("window_minimize", [](ShellServices& s, const Arguments&) {
    return done(s.minimize());
  }, services));
  commands.push_back(on_main("window_toggle_maximize", [](ShellServices& s, const Arguments&) {
    return done(s.toggle_maximize());
  }, services));
  commands.push_back(on_main("window_start_dragging", [](ShellServices& s, const Arguments&) {
    return done(s.start_dragging());
  }, services));
  commands.push_back(on_main("open_address", [](ShellServices& s, const Arguments& a) -> Outcome {
    auto address = a.text("address");
    if (!address) return fail(address.error());
    // ShellServices::open_address counts on this check having been made, so it must stay ahead of
    // the call.
    if (!openable_address(*address))
      return fail("Zentavo opens only web, mail and telephone addresses.");
    return done(s.open_address(*address));
  }, services));
  commands.push_back(on_main("show_in_folder", [](ShellServices& s, const Arguments& a) -> Outcome {
    auto path = a.text("path");
    if (!path) return fail(path.error());
    std::filesystem::path file(*path);
    std::error_code error;
    // A relative path is refused because it would depend on the process's working directory. The
    // error_code overload returns false instead of throwing, so a path that cannot be examined
    // gets the same answer as a missing one. A folder passes too.
    if (!file.is_absolute() || !std::filesystem::exists(file, error))
      return fail("There is no file at " + *path + ".");
    return done(s.show_in_folder(file));
  }, services));
  // Stops at the first command the table refuses; this loop does not take back those added before
  // it.
  for (auto& command : commands)
    if (auto added = table.add(std::move(command)); !added) return added;
  return {};
}

}  // namespace zv::app

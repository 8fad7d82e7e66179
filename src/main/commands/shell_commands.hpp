#pragma once
// The window's own commands a page commonly uses besides the thirteen:
// application name, version and identifier; the main window's state and a
// few actions on it; opening an address in the system's program and showing
// a file in its folder. Message dialogs, the process service and the updater
// are never callable from a page.

#include <filesystem>
#include <string>

#include "common/result.hpp"
#include "commands/command_table.hpp"

namespace zv::app {

struct MainWindowState {
  std::string title;
  int width = 0, height = 0;  // inner size, logical pixels
  int x = 0, y = 0;           // outer position
  bool maximized = false, minimized = false, fullscreen = false, focused = false;
};

// What the commands need from the window shell; called on the main thread.
class ShellServices {
 public:
  virtual ~ShellServices() = default;
  virtual std::string product_name() const = 0;
  virtual std::string version() const = 0;
  virtual std::string identifier() const = 0;
  virtual Result<MainWindowState> main_window() const = 0;
  virtual Status minimize() = 0;
  virtual Status toggle_maximize() = 0;
  virtual Status start_dragging() = 0;
  // The address is already checked: mailto, tel, http or https only.
  virtual Status open_address(const std::string& address) = 0;
  virtual Status show_in_folder(const std::filesystem::path& file) = 0;
};

// Which addresses the page may hand to the system: mailto, tel, http, https.
bool openable_address(std::string_view address);

Status add_shell_commands(commands::CommandTable& table, std::shared_ptr<ShellServices> services);

}  // namespace zv::app

// Hidden windows on Windows: never shown, out of the task bar (a tool window),
// without the bridge or the start-up script.

#include "platform/shell/hidden_window.hpp"

namespace zv::shell {

Result<Window*> create_hidden_window(Application& app, WindowOptions options) {
  // A window that is not visible skips the task bar and the pager and gets
  // no command bridge.
  options.visible = false;
  options.startup_script.clear();
  return app.create_window(std::move(options));
}

}  // namespace zv::shell
